// The chat account's API key is a secret, so the page never keeps it itself:
// it asks the desktop shell's credential store for it under one fixed name.
// When the shell offers no such store, or holds no key, there is no key, and
// the page makes no chat connection of its own accord.
export const CHAT_API_KEY_NAME = 'plinkor_chat_api_key';

function credentialStore() {
  const shell = globalThis.__OVEX__;
  const store = shell && shell.credentials;
  return store && typeof store.get === 'function' ? store : null;
}

export async function readChatApiKey() {
  const store = credentialStore();
  if (!store) return '';
  try {
    const key = await store.get(CHAT_API_KEY_NAME);
    return typeof key === 'string' ? key : '';
  } catch {
    // A store that cannot answer is treated like one without a key; the
    // failure's text could carry the secret, so it is not logged.
    return '';
  }
}
