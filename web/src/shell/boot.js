// What the shell loads when it mounts. Each step waits for the one before
// it; a failing step never stops the later ones.
import * as api from '../lib/api.js';
import { AccountState, AppState, LiveData, errorText } from '../lib/stores.svelte.js';
import { applyTheme } from '../lib/theme.js';

const list = (v) => (Array.isArray(v) ? v : []);

export async function boot(setVersion) {
  // The examples are unpacked and loaded first, so that a first start's
  // lists (the Modulation menu among them) already hold them.
  try {
    const unpacked = await api.UnpackExamples();
    if (list(unpacked).length > 0) await api.Reload();
  } catch {
    // the library keeps what it has
  }

  try {
    const [modulations, presets, antennas] = await Promise.all([api.Modulations(), api.Presets(), api.AntennaTypes()]);
    LiveData.modulations = list(modulations);
    LiveData.presets = list(presets);
    LiveData.antennas = list(antennas);
    setVersion(String((await api.Version()) ?? ''));
  } catch (err) {
    AppState.status = `Backend unreachable: ${errorText(err)}`;
  }

  try {
    LiveData.mics = list(await api.ListMicrophones());
  } catch {
    LiveData.mics = [];
  }

  try {
    AppState.autoReconnect = Boolean(await api.AutoReconnect());
  } catch {
    // the switch keeps its value
  }

  try {
    AccountState.signedIn = Boolean(await api.SignedIn());
  } catch {
    AccountState.signedIn = false;
  }

  try {
    await loadLuaLists();
  } catch {
    return;
  }
  applyTheme(AppState.theme, LiveData.luaThemes);
}

// Every list the extension packages feed, asked again after a reload: the
// Modulation menu (the built-in modes, then the Lua modulations) and the
// four Lua lists.
export async function loadPackageLists() {
  const [modulations] = await Promise.all([api.Modulations(), loadLuaLists()]);
  LiveData.modulations = list(modulations);
}

// What the extension service has loaded.
async function loadLuaLists() {
  const [mods, themes, actions, addons] = await Promise.all([
    api.LuaModulations(),
    api.LuaThemes(),
    api.LuaActions(),
    api.LuaAddOns(),
  ]);
  LiveData.luaMods = list(mods);
  LiveData.luaThemes = list(themes);
  LiveData.luaActions = list(actions);
  LiveData.luaAddons = list(addons);
}
