// The service's usage endpoints (docs/usage-api.md) on 127.0.0.1 for the page tests:
// every request is kept with its headers and parsed body, and answered with the next of
// the scripted statuses (204 once they run out). A status of 'hang' never answers;
// 'drop' closes the connection without an answer.
import { createServer } from 'node:http';

export async function startUsageService(statuses = []) {
  const requests = [];
  const script = [...statuses];
  const hanging = [];
  const server = createServer((request, response) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      let parsed = null;
      try {
        parsed = JSON.parse(body);
      } catch {
        parsed = body;
      }
      requests.push({ method: request.method, path: request.url, authorization: request.headers.authorization ?? null, body: parsed });
      const status = script.length > 0 ? script.shift() : 204;
      if (status === 'hang') return void hanging.push(response);
      if (status === 'drop') return void request.socket.destroy();
      response.writeHead(status, { 'Content-Type': 'application/json' });
      response.end(status === 204 ? '' : '{}');
    });
  });
  let connections = 0;
  server.on('connection', (socket) => {
    connections += 1;
    socket.on('close', () => (connections -= 1));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    // How many connections the clients hold open now.
    open: () => connections,
    // Scripts the answers of the requests still to come.
    answer: (...more) => script.push(...more),
    async close() {
      for (const response of hanging) response.destroy();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

