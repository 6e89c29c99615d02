// Text forms shared by several views.

export function frequencyText(hz) {
  const v = Number(hz) || 0;
  if (v >= 1e6) return `${(v / 1e6).toFixed(4)} MHz`;
  if (v >= 1e3) return `${(v / 1e3).toFixed(2)} kHz`;
  return `${v.toFixed(0)} Hz`;
}

// A Lua definition's name as the lists show it: marked " (Lua)" once,
// also when the declared name already ends so.
export function luaLabel(name) {
  const text = String(name ?? '');
  return text.endsWith(' (Lua)') ? text : `${text} (Lua)`;
}

export function sizeText(bytes) {
  const v = Number(bytes) || 0;
  if (v >= 1048576) return `${(v / 1048576).toFixed(1)} MiB`;
  if (v >= 1024) return `${(v / 1024).toFixed(1)} KiB`;
  return `${v} B`;
}
