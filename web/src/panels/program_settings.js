// The program's settings file: one JSON object of the page's own keys, read
// and written whole through the settings commands. The program reads some of
// them at start (the DNS provider), so a choice made here holds across
// restarts.
export const DNS_PROVIDER_KEY = 'dns_provider';
const NOT_FOUND = 'Settings file not found';

// The kept settings; none before the first save. A document that is not an
// object holds nothing of this page's and is started afresh.
export async function readProgramSettings(invoke) {
  let text;
  try {
    text = await invoke('load_settings');
  } catch (error) {
    if (error === NOT_FOUND) return {};
    throw error;
  }
  try {
    const document = JSON.parse(text);
    return document !== null && typeof document === 'object' && !Array.isArray(document) ? document : {};
  } catch {
    return {};
  }
}

// Keeps one setting beside the others; rejects with the program's reason
// when the file cannot be read or written.
export async function keepProgramSetting(invoke, key, value) {
  const settings = await readProgramSettings(invoke);
  settings[key] = value;
  await invoke('save_settings', { settings: JSON.stringify(settings, null, 2) });
}
