// One upload the assistant asks for, end to end on this machine: a local service sends the
// request over the relay's socket, the page hands it to the program's own upload command
// (the headless driver runs the real native side), and the file lands at a local stand-in
// of the storage service. Runs when the build names its driver (ctest does); skipped otherwise.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
// A browser's WebSocket client on every Node (Node 18 has none).
import { WebSocket } from 'ws';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { startDeviceRelay } from '../../.test-build/main/relay/relay.mjs';
import { startWsServer } from '../../test_support/wsServer.mjs';

const HERE = path.dirname(new URL(import.meta.url).pathname);
const MAKE_CERTIFICATES = path.resolve(HERE, '../../../tests/support/make_certificates.sh');

const DRIVER = process.env.PEMBLY_DRIVER ?? '';

// The program on the simulated desktop; its commands answer as the main window's would.
function startDriver(home) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
  };
  const child = spawn(DRIVER, [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  const waiting = new Map();
  let nextId = 1;
  let ready;
  const started = new Promise((resolve) => (ready = resolve));
  createInterface({ input: child.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if (message.type === 'ready') ready();
    if ((message.type === 'reply' || message.type === 'done' || message.type === 'error') && waiting.has(message.id)) {
      waiting.get(message.id)(message);
      waiting.delete(message.id);
    }
  });
  const send = (request) =>
    new Promise((resolve) => {
      const id = nextId++;
      waiting.set(id, resolve);
      child.stdin.write(`${JSON.stringify({ ...request, id })}\n`);
    });
  const host = {
    __native: {
      async invoke(cmd, args) {
        const reply = await send({ op: 'invoke', cmd, args: args ?? {} });
        if ('ok' in reply) return reply.ok;
        throw reply.err;
      },
      listen: async () => () => undefined,
      emit: async () => undefined,
      emitTo: async () => undefined,
      Channel: class {},
    },
  };
  return { child, started, send, native: nativeFrom(host) };
}

// The storage service's upload endpoint over HTTPS with a throwaway authority (the
// program trusts it as one more CA): takes the object, answers its name and a token.
async function startStorage(folder) {
  execFileSync('bash', [MAKE_CERTIFICATES, folder], { stdio: 'ignore' });
  const requests = [];
  const tls = { key: readFileSync(path.join(folder, 'server.key')), cert: readFileSync(path.join(folder, 'server.pem')) };
  const server = createServer(tls, (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      requests.push({ method: request.method, url: request.url, auth: request.headers.authorization, body: Buffer.concat(chunks).toString() });
      const name = new URL(request.url, 'http://x').searchParams.get('name');
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ name, downloadTokens: 'dl-token' }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `https://127.0.0.1:${server.address().port}/v0/b/`,
    ca: path.join(folder, 'ca.pem'),
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

test('an fs.upload over the relay reaches the storage service through the program', { skip: DRIVER === '' && 'no driver named (PEMBLY_DRIVER)' }, async (t) => {
  const home = mkdtempSync(path.join(tmpdir(), 'relay-upload-'));
  mkdirSync(path.join(home, 'Documents'));
  writeFileSync(path.join(home, 'Documents', 'notes.txt'), 'hello from the desktop');
  const certificates = path.join(home, 'certificates');
  mkdirSync(certificates);
  const storage = await startStorage(certificates);
  const service = await startWsServer();
  const driver = startDriver(home);
  let relay = null;
  t.after(async () => {
    relay?.stop();
    driver.child.stdin.end();
    driver.child.kill();
    await service.close();
    await storage.close();
    rmSync(home, { recursive: true, force: true });
  });
  await driver.started;
  assert.equal((await driver.send({ op: 'set_endpoints', endpoints: { storage: storage.url }, caFile: storage.ca })).type, 'done');

  relay = await startDeviceRelay({
    native: driver.native,
    url: service.url,
    storageBucket: 'files-bucket',
    identity: async () => ({ uid: 'u1', idToken: 'id-token' }),
    onTokenRevoked: () => undefined,
    store: null,
    timers: { setTimeout: (f, ms) => setTimeout(f, ms), clearTimeout: (id) => clearTimeout(id), now: () => Date.now() },
    random: () => 0,
    uuid: () => crypto.randomUUID(),
    openSocket: (url) => new WebSocket(url),
    appVersion: null,
    online: true,
    log: () => undefined,
  });
  const connection = await service.nextConnection();
  await connection.next('device.hello');
  connection.send({
    type: 'invocation.request', id: 'req-up', timestamp: new Date().toISOString(),
    invocationId: 'inv-up', capabilityId: 'fs.upload', args: { path: 'Documents/notes.txt' },
  });
  const result = await connection.next('invocation.result');
  assert.equal(result.data.success, true, JSON.stringify(result.data));
  const uploaded = result.data.data;
  assert.match(uploaded.objectPath, /^users\/u1\/agent-inbox\/.*notes\.txt$/);
  assert.equal(storage.requests.length, 1);
  const [request] = storage.requests;
  assert.equal(request.method, 'POST');
  assert.ok(request.url.startsWith('/v0/b/files-bucket/o?'), request.url);
  assert.equal(request.auth, 'Firebase id-token');
  assert.equal(request.body, 'hello from the desktop');
  assert.ok(uploaded.downloadUrl.startsWith(`${storage.url}files-bucket/o/`), uploaded.downloadUrl);
});
