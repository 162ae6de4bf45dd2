// The fake chat server (fake_zulip_server.cpp) for node tests: the program
// built from it runs as a child, on 127.0.0.1 with an ephemeral port, and is
// driven one JSON line at a time. Its path comes in OVEX_FAKE_ZULIP.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { within } from './eventually.mjs';

export async function startFakeZulip({ email, apiKey, binary = process.env.OVEX_FAKE_ZULIP } = {}) {
  if (!binary) throw new Error('OVEX_FAKE_ZULIP names no fake chat server');
  const child = spawn(binary, email ? [email, apiKey] : [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((resolve) => waiting.push(resolve));

  const { base_url: baseUrl } = await within(next(), 'the fake chat server to start');
  const send = async (command) => {
    const answer = next();
    child.stdin.write(`${JSON.stringify(command)}\n`);
    const reply = await within(answer, `the fake chat server to answer ${command.op}`);
    if (reply && reply.error) throw new Error(`fake chat server: ${reply.error}`);
    return reply;
  };

  return {
    baseUrl,
    addMessage: (stream, topic, content, sender = {}) =>
      send({ op: 'add_message', stream, topic, content, sender_full_name: sender.name, sender_email: sender.email }),
    setApiKey: (key) => send({ op: 'set_api_key', api_key: key }),
    pushReply: (reply) => send({ op: 'push_reply', ...reply }),
    stall: () => send({ op: 'stall' }),
    goDown: () => send({ op: 'down' }),
    requests: () => send({ op: 'requests' }),
    async stop() {
      child.stdin.end();
      await within(exited, 'the fake chat server to end').catch(() => child.kill('SIGKILL'));
    },
  };
}
