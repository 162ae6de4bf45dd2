// The shell's native side for pages that run without the shell. The door is
// the shell's: a message with another invoke key is refused, the window
// operations go to a handler of their own, and each command is answered from
// a table (command -> handler) that the suite passes in; a command that is
// not in the table is refused as the router refuses an unknown one.
//
// Two homes for a table: in the page (fakeNativeInPage), for fakes whose
// state the test reads through window, and in node (fakeNativeInNode), for
// fakes that are node objects.
import { fakeIpcBridge } from './fake_ipc_bridge.mjs';

// The answer to one message. Self-contained, as it also runs in the page.
//   commands: an object of command -> handler(args), or a function giving
//     the handler of a command
//   fail: command -> error text, for commands that must fail
//   shell: handler(op, args) of the window operations (they answer null
//     unless given)
// A handler answers the value or throws the error text.
export async function answerNative(message, { key, commands, fail = {}, shell = () => null }) {
  if (message.key !== key) return { ok: false, error: 'bad invoke key' };
  const refused = (error) => ({ ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) });
  if (message.kind === 'shell') {
    try {
      return { ok: true, value: await shell(message.op, message.args) };
    } catch (error) {
      return refused(error);
    }
  }
  if (Object.hasOwn(fail ?? {}, message.cmd)) return { ok: false, error: fail[message.cmd] };
  const handler =
    typeof commands === 'function' ? commands(message.cmd) : Object.hasOwn(commands, message.cmd) && commands[message.cmd];
  if (!handler) return { ok: false, error: `Unknown command: ${message.cmd}` };
  try {
    return { ok: true, value: await handler(message.args) };
  } catch (error) {
    return refused(error);
  }
}

// Runs in the page before its scripts. Every message is kept in
// window.__calls; the table is window.__commands, so that a test can teach
// the running page more commands, and `scenario` is window.__scenario, so
// that a test can change the answers (its `fail` is read at each call).
function installInPage({ key, dbToken, dbUrl, dbDir, scenario }, answer, ...tables) {
  window.__calls = [];
  window.__OVEX_INTERNALS__ = Object.freeze({ key, dbToken, dbUrl, dbDir });
  window.__scenario = scenario;
  const commands = Object.assign({}, ...tables.map((table) => table(scenario)));
  window.__commands = commands;
  window.webkit = {
    messageHandlers: {
      ovexIpc: {
        postMessage: async (message) => {
          window.__calls.push(JSON.parse(JSON.stringify(message)));
          return answer(message, { key, commands, fail: scenario.fail });
        },
      },
    },
  };
}

// Puts the fake into every page of `context`. `tables` are self-contained
// functions that run in the page: each takes the scenario (plain data) and
// answers its part of the command table, and may keep state on window for
// the test to read.
// The shell names the database server the program started; the page's
// requests to it go where the test routes them (browser_page.mjs).
export const FAKE_DATABASE_URL = 'http://127.0.0.1:8090';
export const FAKE_DATABASE_DIR = '/home/user/.local/share/com.vendrix.ovex-browser/pb_data';

export async function fakeNativeInPage(
  context,
  { key = 'test-key', dbToken = '', dbUrl = FAKE_DATABASE_URL, dbDir = FAKE_DATABASE_DIR, scenario = {}, tables = [] } = {},
) {
  const settings = JSON.stringify({ key, dbToken, dbUrl, dbDir, scenario });
  await context.addInitScript({ content: `(${installInPage})(${settings}, ${answerNative}, ${tables.join(', ')});` });
  await context.addInitScript(fakeIpcBridge);
}

// Puts the fake into every page of `context`, answering in node: `commands`
// and `shell` as for answerNative. `record` sees each message with the right
// key before it is answered.
export async function fakeNativeInNode(
  context,
  { key, dbToken = '', dbUrl = FAKE_DATABASE_URL, dbDir = FAKE_DATABASE_DIR, commands, shell, record = () => {} },
) {
  await context.exposeBinding('__nativeSide', (_source, message) => {
    if (message.key === key) record(message);
    return answerNative(message, { key, commands, shell });
  });
  await context.addInitScript(
    ({ key: invokeKey, dbToken: token, dbUrl: url, dbDir: dir }) => {
      window.__OVEX_INTERNALS__ = Object.freeze({ key: invokeKey, dbToken: token, dbUrl: url, dbDir: dir });
      window.webkit = {
        messageHandlers: { ovexIpc: { postMessage: (message) => window.__nativeSide(JSON.parse(JSON.stringify(message))) } },
      };
    },
    { key, dbToken, dbUrl, dbDir },
  );
  await context.addInitScript(fakeIpcBridge);
}
