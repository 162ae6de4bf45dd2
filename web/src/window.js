// The shell's window API as a module of its own, so that a page can load it
// only when it first needs to act on its window.
export { currentWindow } from '../shared/ovex_api.js';
