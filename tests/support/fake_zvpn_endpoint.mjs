// The ZVPN endpoint service as the program's ZVPN manager sees it: POST
// /handshake opens a session, POST /heartbeat keeps it, with the JSON bodies
// of the real service. Every request is kept, body and all.
import http from 'node:http';

export const SESSION = { session_id: 'session-1', session_token: 'token-secret-1' };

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
