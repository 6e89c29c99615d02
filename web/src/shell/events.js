// The fourteen events the interface listens to, each writing the stores
// (or handing its payload to the view that is open for it).
import { on } from '../kit/runtime.js';
import { CatalogList } from '../lib/api.js';
import { followedSessionChanged } from '../lib/follow.js';
import { Answers, AppState, ConnectionState, LiveData, OpenViews } from '../lib/stores.svelte.js';

const list = (v) => (Array.isArray(v) ? v : []);

const HANDLERS = {
  'tarvo:banner': (data) => {
    LiveData.banner = data;
  },
  'tarvo:stations': (data) => {
    LiveData.stations = list(data);
  },
  'tarvo:session': (data) => {
    LiveData.sessions = list(data);
    followedSessionChanged(LiveData.sessions);
  },
  'tarvo:telemetry': (data) => {
    const session = LiveData.sessions.find((s) => s.id === data?.sessionId);
    if (session) session.telemetry = data.telemetry;
  },
  // Queue positions reach the interface through tarvo:session.
  'tarvo:queue': () => {},
  'tarvo:update-ack': (data) => {
    Answers.liveEdit++;
    AppState.status = `Live update: ${list(data?.results).length} field(s) answered.`;
  },
  'tarvo:monitor': (data) => {
    OpenViews.monitor?.block(data?.SampleRate, list(data?.IQ));
  },
  'tarvo:monitor-end': () => {
    OpenViews.monitor?.ended();
  },
  'tarvo:health': (data) => {
    LiveData.health = data;
    const t = Number(data?.SimulationTimeEpochMillis);
    if (t) LiveData.simulationTimeMs = t;
  },
  'tarvo:coverage': (data) => {
    LiveData.coverage = data;
  },
  'tarvo:catalog': (data) => {
    LiveData.catalog = list(data);
  },
  'tarvo:catalog-entry': (data) => {
    OpenViews.catalog?.entry(data);
  },
  'tarvo:catalog-done': (data) => {
    Answers.catalog++;
    const outcome = data?.ok ? 'ok' : 'failed';
    AppState.status = `Catalog ${data?.kind ?? ''}: ${outcome} ${data?.message ?? ''}`;
    CatalogList().catch(() => {});
  },
  'tarvo:connection': (data) => {
    const connected = Boolean(data?.connected);
    ConnectionState.connected = connected;
    // An event without a server, not connected, comes from a Disconnect:
    // none is held then.
    if (data?.server) ConnectionState.server = { ...data.server };
    else if (!connected) ConnectionState.server = null;
    ConnectionState.message = data?.message ?? '';
    if (connected) AppState.status = `Connected to ${ConnectionState.server?.displayName || 'server'}`;
    else AppState.status = data?.message || 'Disconnected';
  },
};

// Subscribes every handler; answers the function that unsubscribes them.
export function subscribeEvents() {
  const offs = Object.entries(HANDLERS).map(([name, handler]) => on(name, (event) => handler(event.data)));
  return () => offs.forEach((off) => off());
}
