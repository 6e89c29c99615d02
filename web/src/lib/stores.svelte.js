// The app-wide stores: every view reads and writes them, every write
// re-renders what shows them. They live as long as the page; only the
// three storage keys outlive it.
import { ACCOUNT_URL_KEY, readKey } from './storage.js';

export const AppState = $state({
  view: 'transmit',
  gateOpen: true,
  status: 'Ready',
  theme: 'system',
  autoReconnect: true,
});

// `server` is the server the service holds: kept after the link is lost,
// dropped by a Disconnect.
export const ConnectionState = $state({
  connected: false,
  server: null,
  message: '',
});

// An empty baseUrl means nothing was stored: the gate then takes the
// account service's own address (one default, the service's).
export const AccountState = $state({
  signedIn: false,
  baseUrl: readKey(ACCOUNT_URL_KEY) ?? '',
});

export const LiveData = $state({
  banner: null,
  stations: [],
  sessions: [],
  modulations: [],
  presets: [],
  antennas: [],
  mics: [],
  catalog: [],
  health: null,
  coverage: null,
  simulationTimeMs: 0,
  luaMods: [],
  luaThemes: [],
  luaActions: [],
  luaAddons: [],
});

// The session the radio deck shows; none: the first of the list. Start
// makes the new session the deck's.
export const Deck = $state({ selectedId: null });

// How many server answers of each kind have arrived, so that a call's own
// "sent" line never covers an answer that overtook the call.
export const Answers = { liveEdit: 0, catalog: 0 };

// Views that take events only while open (monitor blocks, catalog
// entries) register a receiver here while they are mounted.
export const OpenViews = {
  monitor: null,
  catalog: null,
};

// The text of a failure: the error's message, else the rejected value.
export function errorText(err) {
  if (err && typeof err === 'object' && 'message' in err) return String(err.message);
  return String(err);
}

export function setStatus(text) {
  AppState.status = text;
}

export function reportFailure(prefix, err) {
  AppState.status = `${prefix}: ${errorText(err)}`;
}
