// One orbital of the ZNS name service for the page's tests, on 127.0.0.1 with
// an ephemeral port: GET /wp-json/zns/v1/resolve/<name>, /check/<name> and
// /stats, answered with the service's JSON records. A name with no scripted
// answer gets 404 with an error body, as the service does for an unknown
// name. Pages call it from another origin, so it answers the CORS preflight.
import { createServer } from 'node:http';

const PREFIX = '/wp-json/zns/v1/';

export async function startFakeOrbital() {
  const resolves = new Map();
  const checks = new Map();
  let stats = null;
  let failAll = false;
  const requests = [];

  const server = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Accept, X-ZNS-Client, Content-Type',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    const path = new URL(req.url, 'http://orbital').pathname;
    requests.push({ method: req.method, path, headers: { ...req.headers } });
    const reply = (status, body) => {
      res.writeHead(status, { ...cors, 'Content-Type': 'application/json' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    };
    if (failAll) return reply(503, { code: 'unavailable', message: 'Service unavailable' });
    const segment = (route) => path.slice((PREFIX + route).length);
    if (path.startsWith(`${PREFIX}resolve/`)) {
      const answer = resolves.get(segment('resolve/'));
      return answer ? reply(answer.status, answer.body) : reply(404, { code: 'not_found', message: 'Domain not found' });
    }
    if (path.startsWith(`${PREFIX}check/`)) {
      const answer = checks.get(segment('check/'));
      return answer ? reply(200, answer) : reply(404, { code: 'not_found', message: 'Unknown name' });
    }
    if (path === `${PREFIX}stats` && stats) return reply(200, stats);
    return reply(404, { code: 'rest_no_route', message: 'No route' });
  });

  const base = await new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });

  return {
    base,
    requests,
    // A positive record for the raw path segment.
    resolveTo(segment, cip, extra = {}) {
      resolves.set(segment, { status: 200, body: { success: true, domain: segment, cip, ...extra } });
    },
    answerResolve(segment, status, body) {
      resolves.set(segment, { status, body });
    },
    answerCheck(segment, body) {
      checks.set(segment, body);
    },
    setStats(body) {
      stats = body;
    },
    // Every request gets 503, as an orbital that is down for maintenance.
    setDown(down) {
      failAll = down;
    },
    close() {
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
