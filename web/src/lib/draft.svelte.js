// The transmit draft: what the form holds, exactly as typed, kept under
// tarvo.txDraft.v1 so that it survives a restart. Numbers stay text until
// a request is built from them.
import TABLES from '../../tables.json';
import { DRAFT_KEY, readKey, writeKey } from './storage.js';

// The knob vocabulary and the settings map's keys come from the table the
// program is built from too, so the two sides cannot drift.
export const KNOBS = TABLES.knobs.map((k) => [k.key, k.label, k.default]);
export const KNOB_NAMES = KNOBS.map(([name]) => name);

export function defaultKnobs() {
  return Object.fromEntries(KNOBS.map(([name, , value]) => [name, value]));
}

export function defaultDraft() {
  return {
    callsign: 'QQ0QQ',
    lat: '52.3676',
    lon: '4.9041',
    freqHz: '4625000',
    powerW: '100',
    modulation: 'USB',
    bandwidthHz: '2700',
    autoBw: false,
    lowCutHz: '350',
    gain: '0.9',
    sourceType: 'AUDIO_STREAM',
    fileUrl: '',
    repeat: false,
    micLabel: '',
    micRate: '48000',
    toneHz: '1000',
    iqPort: '7355',
    sampleRate: '48000',
    antennaType: 'EFHW_32M_49_1',
    antennaHeight: '10.0',
    antennaLength: '32.5',
    antennaAzimuth: '0',
    feedlineLoss: '0.6',
    necDeck: '',
    knobs: defaultKnobs(),
    presetName: 'GENERIC_HF',
  };
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The stored draft merged over the defaults key by key; a stored knobs
// object replaces the default knobs whole; keys the form does not know
// are kept and written back.
export function loadDraft() {
  const draft = defaultDraft();
  const text = readKey(DRAFT_KEY);
  if (text === null) return draft;
  let stored;
  try {
    stored = JSON.parse(text);
  } catch {
    return draft;
  }
  if (!isObject(stored)) return draft;
  for (const [key, value] of Object.entries(stored)) {
    if (key === 'knobs' && !isObject(value)) continue;
    draft[key] = value;
  }
  return draft;
}

export const TxDraft = $state(loadDraft());

export function saveDraft() {
  writeKey(DRAFT_KEY, JSON.stringify($state.snapshot(TxDraft)));
}

// The text read as a decimal number; blank reads as 0, anything else
// that is no finite number gives the fallback.
export function num(text, fallback) {
  const s = String(text ?? '');
  if (s.trim() === '') return 0;
  const v = Number(s);
  return Number.isFinite(v) ? v : fallback;
}

// The leading integer of the text, or the fallback when there is none or
// it is 0.
export function int(text, fallback) {
  const v = parseInt(String(text ?? ''), 10);
  return Number.isFinite(v) && v !== 0 ? v : fallback;
}

function knobsCopy(knobs) {
  return Object.fromEntries(KNOB_NAMES.map((name) => [name, Number(knobs?.[name] ?? 0)]));
}

export function txRequest(d) {
  const callsign = String(d.callsign ?? '').trim();
  return {
    label: '',
    callsign: callsign === '' ? 'NOCALL' : callsign,
    lat: num(d.lat, 52.3676),
    lon: num(d.lon, 4.9041),
    frequencyHz: num(d.freqHz, 4625000),
    powerWatts: num(d.powerW, 100),
    modulation: d.modulation,
    bandwidthHz: num(d.bandwidthHz, 2700),
    autoBandwidth: Boolean(d.autoBw),
    lowCutHz: num(d.lowCutHz, 350),
    gain: num(d.gain, 0.9),
    sourceType: d.sourceType,
    fileUrl: d.fileUrl,
    repeat: Boolean(d.repeat),
    micLabel: d.micLabel,
    micRate: int(d.micRate, 48000),
    toneHz: num(d.toneHz, 0),
    iqPort: int(d.iqPort, 0),
    sampleRate: int(d.sampleRate, 48000),
    antennaType: d.antennaType,
    antennaHeight: num(d.antennaHeight, 10),
    antennaLength: num(d.antennaLength, 0),
    antennaAzimuth: num(d.antennaAzimuth, 0),
    feedlineLoss: num(d.feedlineLoss, 1),
    necDeck: d.necDeck,
    knobs: knobsCopy(d.knobs),
  };
}

// User presets: every value as text. micRate, iqPort, sampleRate and
// presetName stay out of a preset.
const PRESET_TEXT = [
  ['station.callsign', 'callsign'],
  ['station.lat', 'lat'],
  ['station.lon', 'lon'],
  ['rf.frequencyHz', 'freqHz'],
  ['rf.powerWatts', 'powerW'],
  ['rf.modulation', 'modulation'],
  ['rf.bandwidthHz', 'bandwidthHz'],
  ['rf.lowCutHz', 'lowCutHz'],
  ['source.gain', 'gain'],
  ['source.type', 'sourceType'],
  ['source.audioFile', 'fileUrl'],
  ['source.microphone', 'micLabel'],
  ['source.tone', 'toneHz'],
  ['antenna.type', 'antennaType'],
  ['antenna.length', 'antennaLength'],
  ['antenna.height', 'antennaHeight'],
  ['antenna.azimuth', 'antennaAzimuth'],
  ['antenna.feedlineLossDb', 'feedlineLoss'],
];

export function presetMap(d) {
  const map = {};
  for (const [key, field] of PRESET_TEXT) map[key] = String(d[field] ?? '');
  map['rf.autoBandwidth'] = d.autoBw ? 'true' : 'false';
  map['source.repeat'] = d.repeat ? 'true' : 'false';
  map['antenna.necDeck'] = String(d.necDeck ?? '');
  for (const name of KNOB_NAMES) map[`rf.${name}`] = String(d.knobs?.[name] ?? 0);
  return map;
}

export function applyPresetMap(d, map) {
  const has = (key) => Object.prototype.hasOwnProperty.call(map, key);
  for (const [key, field] of PRESET_TEXT) if (has(key)) d[field] = map[key];
  d.repeat = map['source.repeat'] === 'true';
  d.necDeck = has('antenna.necDeck') ? map['antenna.necDeck'] : '';
  if (has('rf.autoBandwidth')) d.autoBw = map['rf.autoBandwidth'] === 'true';
  const knobs = { ...d.knobs };
  for (const name of KNOB_NAMES) if (has(`rf.${name}`)) knobs[name] = Number(map[`rf.${name}`]);
  d.knobs = knobs;
}

// The settings map handed to an extension action.
const settingFields = (kind) => TABLES.settings.filter((s) => s.kind === kind).map((s) => [s.key, s.draft]);
const SETTING_NUMBERS = settingFields('number');
const SETTING_TEXTS = settingFields('text');
const SETTING_BOOLEANS = settingFields('boolean');

const finiteOr0 = (v) => (Number.isFinite(v) ? v : 0);

export function settingsMap(d, theme) {
  const map = { 'station.callsign': String(d.callsign ?? '') };
  for (const [key, field] of SETTING_NUMBERS) map[key] = finiteOr0(Number(d[field]));
  for (const [key, field] of SETTING_TEXTS) map[key] = String(d[field] ?? '');
  for (const [key, field] of SETTING_BOOLEANS) map[key] = Boolean(d[field]);
  map['ui.theme'] = theme;
  for (const name of KNOB_NAMES) map[`rf.${name}`] = finiteOr0(Number(d.knobs?.[name]));
  return map;
}

// Writes an action's settings back into the draft; answers the theme to
// apply (undefined when the map names none). The caller saves.
export function applySettingsMap(d, map) {
  if (!isObject(map)) return undefined;
  const has = (key) => Object.prototype.hasOwnProperty.call(map, key);
  const given = (key) => has(key) && map[key] !== null && map[key] !== undefined;
  if (given('station.callsign')) d.callsign = String(map['station.callsign']);
  for (const [key, field] of SETTING_NUMBERS) if (given(key)) d[field] = String(map[key]);
  for (const [key, field] of SETTING_TEXTS) if (has(key)) d[field] = String(map[key]);
  for (const [key, field] of SETTING_BOOLEANS) if (typeof map[key] === 'boolean') d[field] = map[key];
  const knobs = { ...d.knobs };
  for (const name of KNOB_NAMES) if (typeof map[`rf.${name}`] === 'number') knobs[name] = map[`rf.${name}`];
  d.knobs = knobs;
  return has('ui.theme') ? String(map['ui.theme']) : undefined;
}
