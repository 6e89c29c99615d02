// Applying a theme: "light", "dark", "system" or a Lua theme's name.
// A Lua theme's colours come from a package, which may come from the
// server's catalog, so they go in only through style.setProperty on the
// fixed variables (never as CSS text) and only when they read as colours.
import { AppState } from './stores.svelte.js';
import { THEME_KEY, writeKey } from './storage.js';

const OVERRIDDEN = [
  '--bg', '--panel', '--panel2', '--border', '--hover', '--text', '--muted',
  '--accent', '--warn-bg', '--danger-bg', '--danger-fg', '--input-bg', 'color-scheme',
];

// variable -> colour keys, the first present and non-empty wins
const COLOUR_KEYS = [
  ['--bg', ['background']],
  ['--panel', ['surface']],
  ['--panel2', ['surface_alt', 'surface']],
  ['--text', ['foreground']],
  ['--muted', ['muted']],
  ['--border', ['border']],
  ['--hover', ['selection', 'surface_alt', 'surface']],
  ['--input-bg', ['background']],
  ['--accent', ['meter', 'accent']],
  ['--warn-bg', ['warning']],
  ['--danger-bg', ['danger']],
  // the text on danger backgrounds takes the theme's success colour
  ['--danger-fg', ['success']],
];

function clearOverrides(root, body) {
  for (const name of OVERRIDDEN) root.style.removeProperty(name);
  body.style.removeProperty('font-family');
  body.style.removeProperty('font-size');
}

function isColour(value) {
  return typeof value === 'string' && value !== '' && globalThis.CSS?.supports?.('color', value) === true;
}

// "light" for a "#rrggbb" or "#rrggbbaa" background brighter than 0.6.
export function schemeOf(background) {
  const m = typeof background === 'string' && /^#([0-9a-f]{6}|[0-9a-f]{8})$/i.exec(background);
  if (!m) return 'dark';
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16));
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 > 0.6 ? 'light' : 'dark';
}

function applyLuaTheme(root, body, theme) {
  const colors = theme.colors && typeof theme.colors === 'object' ? theme.colors : {};
  for (const [variable, keys] of COLOUR_KEYS) {
    const key = keys.find((k) => typeof colors[k] === 'string' && colors[k] !== '');
    if (key !== undefined && isColour(colors[key])) root.style.setProperty(variable, colors[key]);
  }
  root.style.setProperty('color-scheme', schemeOf(colors.background));
  if (typeof theme.fontFamily === 'string' && theme.fontFamily !== '') body.style.fontFamily = theme.fontFamily;
  const size = Number(theme.fontSize);
  if (Number.isFinite(size) && size !== 0) body.style.fontSize = `${size}px`;
}

export function applyTheme(name, luaThemes) {
  AppState.theme = name;
  writeKey(THEME_KEY, name);
  const root = document.documentElement;
  const body = document.body;
  clearOverrides(root, body);
  if (name === 'light' || name === 'dark') {
    root.setAttribute('data-theme', name);
    return;
  }
  root.removeAttribute('data-theme');
  if (name === 'system') return;
  const theme = (luaThemes ?? []).find((t) => t?.name === name);
  if (theme) applyLuaTheme(root, body, theme);
}
