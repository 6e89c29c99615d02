// The page side of the desktop kit: the only way the interface reaches
// the program.
//
//   import { call, on, openFileDialog, openURL } from './kit/runtime.js';
//   const servers = await call(AccountService.ListServers);
//   const off = on('tarvo:session', (event) => show(event.data));
//   const path = await openFileDialog({ title: 'Choose Audio File',
//     filters: [{ name: 'Audio', pattern: '*.wav;*.mp3' }] });   // null: cancelled
//   await openURL('https://example.org/device');
//
// A call answers with the method's result or rejects with an Error whose
// message is the method's (or the kit's) error text and whose `code` is
// its error code. call() returns a promise with a cancel() method; a
// cancelled call rejects with code "kit.cancelled" (the method itself
// still runs to its end). In a window the file dialog is the system's own;
// without one the runtime draws a chooser in the page over the program's
// folder listings.

let nextCallId = 1;

async function post(path, body, signal) {
  const response = await fetch(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
    credentials: 'same-origin',
    signal,
  });
  let answer;
  try {
    answer = await response.json();
  } catch {
    answer = { error: `${path}: HTTP ${response.status}`, code: 'kit.transport' };
  }
  if (!response.ok || answer.error !== undefined) {
    const error = new Error(answer.error ?? `${path}: HTTP ${response.status}`);
    error.code = answer.code ?? 'kit.transport';
    error.status = response.status;
    throw error;
  }
  return answer.result ?? null;
}

export function call(methodId, ...args) {
  const controller = new AbortController();
  const id = nextCallId++;
  const pending = post('/kit/call', { id, method: methodId, args }, controller.signal).catch((err) => {
    if (err?.name === 'AbortError') {
      const error = new Error(`call ${id} was cancelled`);
      error.code = 'kit.cancelled';
      throw error;
    }
    throw err;
  });
  pending.callId = id;
  pending.cancel = () => controller.abort();
  return pending;
}

let source = null;
const listeners = new Map(); // event name -> Set of listeners

function ensureSource() {
  if (source) return source;
  source = new EventSource('/kit/events', { withCredentials: true });
  return source;
}

function dispatch(name, raw) {
  let data = null;
  try {
    data = JSON.parse(raw);
  } catch {
    return;
  }
  for (const listener of [...(listeners.get(name) ?? [])]) {
    try {
      listener({ name, data });
    } catch (err) {
      // One failing view must not keep the event from the others.
      console.error(`listener of ${name} failed:`, err);
    }
  }
}

export function on(eventName, listener) {
  const es = ensureSource();
  let set = listeners.get(eventName);
  if (!set) {
    set = new Set();
    listeners.set(eventName, set);
    es.addEventListener(eventName, (message) => dispatch(eventName, message.data));
  }
  set.add(listener);
  return () => set.delete(listener);
}

export async function openURL(url) {
  await post('/kit/open-url', { url: String(url) });
}

export async function openFileDialog({ title = '', filters = [], folders = false } = {}) {
  const request = { title, filters, folders: Boolean(folders) };
  const answer = await post('/kit/dialog/open', request);
  // Without a window the program says it has no native dialog.
  if (answer?.nativeDialog === false) {
    return pageChooser(request);
  }
  return answer;
}

// The in-page chooser, for a page without a native dialog.

const STYLE = `
.tarvo-kit-chooser { position: fixed; inset: 0; background: rgba(0,0,0,.55); display: flex;
  align-items: center; justify-content: center; z-index: 2147483647; font: 14px system-ui, sans-serif; }
.tarvo-kit-chooser .box { background: #161b22; color: #e6edf3; border: 1px solid #30363d; border-radius: 8px;
  width: min(640px, 92vw); max-height: 80vh; display: flex; flex-direction: column; gap: 8px; padding: 12px; }
.tarvo-kit-chooser .bar, .tarvo-kit-chooser .actions { display: flex; gap: 8px; }
.tarvo-kit-chooser .actions { justify-content: flex-end; }
.tarvo-kit-chooser input { flex: 1; }
.tarvo-kit-chooser ul { list-style: none; margin: 0; padding: 0; overflow: auto; min-height: 200px;
  border: 1px solid #30363d; border-radius: 4px; }
.tarvo-kit-chooser li button { width: 100%; text-align: left; background: none; border: 0; color: inherit;
  padding: 4px 8px; cursor: pointer; }
.tarvo-kit-chooser li button[aria-selected="true"] { background: #1f6feb; }
.tarvo-kit-chooser .error { color: #f85149; min-height: 1em; }
`;

function element(tag, attrs = {}, text = '') {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(attrs)) el.setAttribute(key, value);
  if (text) el.textContent = text;
  return el;
}

function joinPath(folder, name) {
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

function pageChooser({ title, filters, folders }) {
  if (!document.getElementById('tarvo-kit-chooser-style')) {
    const style = element('style', { id: 'tarvo-kit-chooser-style' });
    style.textContent = STYLE;
    document.head.append(style);
  }
  return new Promise((resolve) => {
    const overlay = element('div', { class: 'tarvo-kit-chooser', role: 'dialog', 'aria-modal': 'true',
      'aria-label': title || 'Choose' });
    const box = element('div', { class: 'box' });
    const heading = element('div', { class: 'title', 'data-kit': 'title' }, title || 'Choose');
    const up = element('button', { type: 'button', 'data-kit': 'up' }, 'Up');
    const pathInput = element('input', { type: 'text', 'data-kit': 'path', 'aria-label': 'Folder' });
    const list = element('ul', { 'data-kit': 'entries' });
    const filterSelect = element('select', { 'data-kit': 'filter', 'aria-label': 'File type' });
    filters.forEach((f, i) => filterSelect.append(element('option', { value: String(i) }, `${f.name} (${f.pattern})`)));
    filterSelect.append(element('option', { value: 'all' }, 'All files'));
    const error = element('div', { class: 'error', 'data-kit': 'error' });
    const cancel = element('button', { type: 'button', 'data-kit': 'cancel' }, 'Cancel');
    const choose = element('button', { type: 'button', 'data-kit': 'choose' }, folders ? 'Choose folder' : 'Open');
    const bar = element('div', { class: 'bar' });
    bar.append(up, pathInput);
    const actions = element('div', { class: 'actions' });
    actions.append(cancel, choose);
    box.append(heading, bar, list);
    if (!folders && filters.length) box.append(filterSelect);
    box.append(error, actions);
    overlay.append(box);
    document.body.append(overlay);

    let current = { path: '', parent: '' };
    let selected = null;

    const finish = (value) => {
      overlay.remove();
      resolve(value);
    };

    const activeFilters = () => {
      if (folders || !filters.length || filterSelect.value === 'all') return [];
      return [filters[Number(filterSelect.value)]];
    };

    const load = async (path) => {
      try {
        const listing = await post('/kit/fs/list', { path, filters: activeFilters(), folders });
        current = listing;
        selected = null;
        pathInput.value = listing.path;
        error.textContent = '';
        list.replaceChildren();
        for (const entry of listing.entries) {
          const button = element('button', { type: 'button', 'data-kit-entry': entry.name,
            'data-dir': entry.dir ? 'true' : 'false', 'aria-selected': 'false' },
          entry.dir ? `${entry.name}/` : entry.name);
          const full = joinPath(listing.path, entry.name);
          button.addEventListener('click', () => {
            if (entry.dir && !folders) {
              load(full);
              return;
            }
            for (const b of list.querySelectorAll('button')) b.setAttribute('aria-selected', 'false');
            button.setAttribute('aria-selected', 'true');
            selected = full;
          });
          button.addEventListener('dblclick', () => {
            if (entry.dir) load(full);
            else finish(full);
          });
          const item = element('li');
          item.append(button);
          list.append(item);
        }
      } catch (err) {
        error.textContent = err.message;
      }
    };

    up.addEventListener('click', () => current.parent && load(current.parent));
    pathInput.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') load(pathInput.value);
    });
    filterSelect.addEventListener('change', () => load(current.path));
    cancel.addEventListener('click', () => finish(null));
    overlay.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') finish(null);
    });
    choose.addEventListener('click', () => {
      if (folders) finish(selected ?? current.path);
      else if (selected) finish(selected);
      else error.textContent = 'Select a file first.';
    });
    load('');
  });
}
