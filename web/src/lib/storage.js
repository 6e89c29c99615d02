// The web view's local storage, guarded: a read that fails gives null, a
// write that fails is dropped without a word (a full or disabled storage
// must never stop the interface).
export const ACCOUNT_URL_KEY = 'tarvo.accountUrl';
export const THEME_KEY = 'tarvo.theme';
export const DRAFT_KEY = 'tarvo.txDraft.v1';

export function readKey(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage refused; the value stays in memory only
  }
}
