// A stand-in for the local tunnel service the community page may talk to:
// fixed JSON answers per "METHOD /path", every request recorded, and a plain
// text 404 for anything else. Listens on 127.0.0.1 on an ephemeral port.
import { createServer } from 'node:http';

export function startLatticeService(routes) {
  const requests = [];
  const server = createServer((req, res) => {
    let text = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (text += chunk));
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      let body = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {
        body = text;
      }
      requests.push({ method: req.method, path: req.url, contentType: req.headers['content-type'] ?? null, body });
      const answer = routes[`${req.method} ${path}`];
      if (!answer) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found');
        return;
      }
      const [status, json] = answer;
      res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(json));
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// A loopback port that nothing listens on (it was free a moment ago).
export function closedPort() {
  const server = createServer();
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}
