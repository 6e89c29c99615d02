// The browser tests drive the page runtime through window.kit; once the
// page has painted it tells the program (the window test waits for that).
import { call, on, openFileDialog, openURL } from './kit/runtime.js';
import { Test } from './kit/methods.js';

window.kit = { call, on, openFileDialog, openURL, Test };

requestAnimationFrame(() => requestAnimationFrame(() => {
  call(Test.Ready).catch((err) => console.error('Ready failed:', err.message));
}));
