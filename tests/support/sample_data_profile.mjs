// A profile whose community store cannot be read, for tests of the community
// page on its sample data: the program then has no store to offer the page,
// which is when the page falls back to sample data. The file is kept as it
// is by the program, and goes with the profile when the tests end.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function profileWithoutCommunityStore() {
  const dataHome = mkdtempSync(path.join(os.tmpdir(), 'ovex-sample-profile-'));
  const folder = path.join(dataHome, 'com.vendrix.ovex-browser');
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, 'community.sqlite3'), 'not a community store\n'.repeat(256));
  return {
    options: { env: { XDG_DATA_HOME: dataHome } },
    cleanUp: () => rmSync(dataHome, { recursive: true, force: true }),
  };
}
