// Signing out, as the gate and the Settings view both offer it.
import * as api from './api.js';
import { AccountState, reportFailure } from './stores.svelte.js';

// The page signs out whatever the service answers; a failed Logout leaves
// the credential stored on this machine, and the user is told so.
export async function signOut() {
  try {
    await api.Logout();
  } catch (err) {
    reportFailure('Sign out failed', err);
  }
  AccountState.signedIn = false;
}
