// The status line after a Start: it follows the started session's row
// ("Session #3: KICKED — Kicked: too loud") until another message takes
// the line, so that a failure, a kick or the end is said where the user
// looks, and "starting…" never outlives the start.
import { AppState } from './stores.svelte.js';

// The session followed and the text last written for it.
let followed = null;

function sessionText(id, row) {
  if (!row || row.state === 'STARTING') return `Session #${id} starting…`;
  return `Session #${id}: ${row.state} — ${row.status}`;
}

function show(row) {
  followed.text = sessionText(followed.id, row);
  AppState.status = followed.text;
}

// Start answered `id`; `rows` is the session list as the page has it (its
// event may have come before the answer).
export function followSession(id, rows) {
  followed = { id, text: '' };
  show(rows.find((r) => r.id === id));
}

// A new session list arrived.
export function followedSessionChanged(rows) {
  if (!followed) return;
  if (AppState.status !== followed.text) {
    followed = null;
    return;
  }
  const row = rows.find((r) => r.id === followed.id);
  if (row) show(row);
}
