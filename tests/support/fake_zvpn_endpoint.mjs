// The ZVPN endpoint service as the program's ZVPN manager sees it: POST
// /handshake opens a session, POST /heartbeat keeps it, with the JSON bodies
// of the real service. POST /proxy fetches the envelope's URL, which must be
// on 127.0.0.1 (a test's own site), and answers as the service does. Every
// request is kept, body and all.
import http from 'node:http';

export const SESSION = { session_id: 'session-1', session_token: 'token-secret-1' };

// The service's answer to one envelope: the loopback origin's status, fields
// and Base64 body, or a failure for anything else.
async function relay(text) {
  let envelope;
  try {
    envelope = JSON.parse(text);
  } catch {
    return { success: false, error: 'envelope is not JSON' };
  }
  if (envelope.session_id !== SESSION.session_id || envelope.token !== SESSION.session_token)
    return { success: false, error: 'unknown session' };
  const url = new URL(envelope.url);
  if (url.hostname !== '127.0.0.1') return { success: false, error: 'only loopback origins here' };
  const body = envelope.body ? Buffer.from(envelope.body, 'base64') : undefined;
  const response = await fetch(url, { method: envelope.method, body, redirect: 'manual' });
  return {
    success: true,
    status: response.status,
    headers: { 'content-type': response.headers.get('content-type') ?? 'application/octet-stream' },
    body: Buffer.from(await response.arrayBuffer()).toString('base64'),
  };
}

export async function startFakeZvpnEndpoint() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, body });
      const reply = (status, json) => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(json));
      };
      if (req.method !== 'POST') return reply(405, { success: false, error: 'POST only' });
      if (req.url === '/handshake') return reply(200, { success: true, ...SESSION });
      if (req.url === '/heartbeat') return reply(200, { success: true });
      if (req.url === '/proxy') return relay(body).then((answer) => reply(200, answer));
      return reply(404, { success: false, error: 'no such route' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
