import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { test } from 'node:test';
import { EventStreamParser, MAX_EVENT_CHARS } from '../../.test-build/ask/eventStream.mjs';
import {
  AssistantError,
  MAX_TURN_CHARS,
  SLICE_BYTES,
  TURN_IDLE_MS,
  TURN_LIMIT_MS,
  serviceAssistantClient,
} from '../../.test-build/ask/assistantClient.mjs';
import * as askLocation from '../../.test-build/ask/askLocation.mjs';

const { TurnMemory, locationReply, localTimeZone } = askLocation;
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { until } from '../../test_support/until.mjs';
import { dateFormattersMadeBy } from '../../test_support/dateFormatters.mjs';

test('the stream reader finds the same events wherever the text is cut', () => {
  const text =
    ': keep-alive\r\nevent: delta\r\ndata: {"text":"Hel"}\r\n\r\n' +
    'event: delta\ndata: {"text":"lo"}\n\n' +
    'data: first line\ndata: second line\n\n' +
    'event: done\rdata: {"turnId":"t1"}\r\r' +
    'event: delta\ndata: {"text":"never ended"}\n';
  const expected = [
    { event: 'delta', data: '{"text":"Hel"}' },
    { event: 'delta', data: '{"text":"lo"}' },
    { event: 'message', data: 'first line\nsecond line' },
    { event: 'done', data: '{"turnId":"t1"}' },
  ];
  // Whole, one character at a time, and cut at every place in two.
  const cuts = [[text], [...text], ...Array.from({ length: text.length - 1 }, (_, i) => [text.slice(0, i + 1), text.slice(i + 1)])];
  for (const pieces of cuts) {
    const parser = new EventStreamParser();
    const events = pieces.flatMap((piece) => parser.push(piece));
    parser.finish();
    assert.deepEqual(events, expected, JSON.stringify(pieces.slice(0, 2)));
  }
});

test('the stream reader stops at a line or an event past its limit, wherever the text is cut', () => {
  const limits = { maxEventChars: 10, maxLineChars: 20 };
  const cases = [
    // An event's data at the limit, its lines joined by "\n", passes.
    ['data: 0123456789\n\n', ['0123456789'], null],
    ['data: 0123\ndata: 45678\n\n', ['0123\n45678'], null],
    ['data: 01234567890\n\n', [], 'event'],
    ['data: 0123\ndata: 456789\n\n', [], 'event'],
    // Events before the overflow come out; nothing after it does.
    ['data: a\n\ndata: 01234567890\n\ndata: b\n\n', ['a'], 'event'],
    // A line the stream never ends stops the reader once it passes the line limit.
    [': 345678901234567890', [], null],
    [': 3456789012345678901', [], 'line'],
    [': 3456789012345678901\ndata: a\n\n', [], 'line'],
  ];
  for (const [text, data, overflow] of cases) {
    for (const pieces of [[text], [...text], [text.slice(0, 5), text.slice(5)]]) {
      const parser = new EventStreamParser(limits);
      const events = pieces.flatMap((piece) => parser.push(piece));
      assert.deepEqual(events.map((event) => event.data), data, JSON.stringify(pieces));
      assert.equal(parser.overflow, overflow, JSON.stringify(pieces));
      if (overflow) assert.deepEqual(parser.push('\n\ndata: later\n\n'), [], 'nothing comes after an overflow');
    }
  }
});

test('a long first data line comes out in pieces that join into the data, wherever the text is cut', () => {
  const limits = { pieceAfterChars: 24 };
  const text =
    'event: delta\ndata: {"text":"short"}\n\n' +
    'event: delta\r\ndata: {"text":"a long first line"}\r\ndata: and a second\r\n\r\n' +
    ': a long comment line is no data\n' +
    'event: done\ndata: {"turnId":"t1"}\n\n';
  const expected = [
    { event: 'delta', data: '{"text":"short"}' },
    { event: 'delta', data: '{"text":"a long first line"}\nand a second' },
    { event: 'done', data: '{"turnId":"t1"}' },
  ];
  const cuts = [[text], [...text], ...Array.from({ length: text.length - 1 }, (_, i) => [text.slice(0, i + 1), text.slice(i + 1)])];
  for (const pieces of cuts) {
    const parser = new EventStreamParser(limits);
    const events = pieces.flatMap((piece) => parser.push(piece));
    // The pieces of an event, joined, are the event.
    const whole = [];
    let open = null;
    for (const event of events) {
      if (event.more === undefined) {
        assert.equal(open, null);
        whole.push(event);
        continue;
      }
      if (open === null) open = { event: event.event, data: '' };
      assert.equal(event.event, open.event);
      open.data += event.data;
      if (!event.more) {
        whole.push(open);
        open = null;
      }
    }
    assert.deepEqual(whole, expected, JSON.stringify(pieces.slice(0, 2)));
    // Held back past its limit, the long line came in pieces; the short ones never do.
    if (pieces.length > 2) assert.ok(events.filter((event) => event.more !== undefined).length > 2);
  }
});

// The real clock, whose waits keep the test running: the page's own lets a host without a
// window end while the answer waits its turn between two slices.
const heldTimers = {
  setTimeout: (callback, ms) => setTimeout(callback, ms),
  clearTimeout: (handle) => clearTimeout(handle),
  now: () => Date.now(),
};

// A service answer whose body the test writes piece by piece.
function streamingResponse(status = 200) {
  const encoder = new TextEncoder();
  let controller;
  const body = new ReadableStream({ start: (c) => (controller = c) });
  return {
    response: new Response(body, { status, headers: { 'Content-Type': 'text/event-stream' } }),
    write: (text) => controller.enqueue(encoder.encode(text)),
    end: () => controller.close(),
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test('a turn is posted with the token and its answer is handed on as it arrives', async () => {
  const requests = [];
  const stream = streamingResponse();
  const client = serviceAssistantClient({
    baseUrl: 'https://service.test/',
    token: 'tok',
    fetch: async (url, init) => {
      requests.push({ url, init });
      return stream.response;
    },
  });
  const seen = [];
  const done = client.sendTurn('Hi there', 'Europe/Paris', (event) => seen.push(event));
  await settle();
  assert.equal(requests[0].url, 'https://service.test/api/assistant/turns');
  assert.equal(requests[0].init.method, 'POST');
  assert.equal(requests[0].init.headers.Authorization, 'Bearer tok');
  assert.deepEqual(JSON.parse(requests[0].init.body), { text: 'Hi there', timeZone: 'Europe/Paris' });

  stream.write('event: delta\ndata: {"text":"Hel');
  await settle();
  assert.deepEqual(seen, []);
  stream.write('lo"}\n\n');
  await settle();
  // The first piece shows before the rest of the answer exists.
  assert.deepEqual(seen, [{ kind: 'delta', text: 'Hello' }]);
  stream.write('event: link\ndata: {"url":"javascript:alert(1)","title":"x"}\n\n');
  stream.write('event: link\ndata: {"url":"https://example.org/a","title":"A"}\n\n');
  stream.write('event: mystery\ndata: {}\n\n');
  stream.write('event: location_request\ndata: {"turnId":"t9"}\n\n');
  stream.write('event: done\ndata: {"turnId":"t9"}\n\n');
  await done;
  assert.deepEqual(seen.slice(1), [
    { kind: 'link', link: { url: 'https://example.org/a', title: 'A' } },
    { kind: 'location_request', turnId: 't9' },
    { kind: 'done', turnId: 't9' },
  ]);
});

test('failures say whether the service was out of reach, refused the account or the assistant refused', async () => {
  const failing = (make) => serviceAssistantClient({ baseUrl: 'https://s.test', token: 't', fetch: async () => make() });
  const reasonOf = async (promise) => {
    try {
      await promise;
      return 'resolved';
    } catch (error) {
      assert.ok(error instanceof AssistantError, String(error));
      return `${error.reason}${error.reason === 'refused' ? `: ${error.message}` : ''}`;
    }
  };
  const ended = (text) => () => {
    const stream = streamingResponse();
    stream.write(text);
    stream.end();
    return stream.response;
  };
  const cases = [
    ['network down', () => Promise.reject(new TypeError('Failed to fetch')), 'unreachable'],
    ['token refused', () => new Response('', { status: 401 }), 'unauthorized'],
    ['service down', () => new Response('', { status: 503 }), 'unreachable'],
    ['bad request', () => new Response('', { status: 400 }), 'failed'],
    ['assistant error', ended('event: error\ndata: {"message":"Daily limit reached"}\n\n'), 'refused: Daily limit reached'],
    ['cut short', ended('event: delta\ndata: {"text":"Hi"}\n\n'), 'unreachable'],
  ];
  for (const [name, make, expected] of cases) {
    assert.equal(await reasonOf(failing(make).sendTurn('q', 'UTC', () => {})), expected, name);
  }
  assert.equal(await reasonOf(failing(() => new Response('{"nope":1}')).conversation()), 'failed');
  // A build that names no service never calls out and shows the assistant out of reach.
  const offline = serviceAssistantClient({ baseUrl: '', token: 't', fetch: async () => assert.fail('no request') });
  assert.equal(await reasonOf(offline.conversation()), 'unreachable');
});

// An answer the service streams without end of size: `pieces` gives the text piece by
// piece as the page reads, then the stream ends; `cancelled` tells whether the page let go.
function pulledResponse(pieces) {
  const encoder = new TextEncoder();
  const stream = { cancelled: false };
  const body = new ReadableStream({
    pull(controller) {
      const next = pieces.next();
      if (next.done) controller.close();
      else controller.enqueue(encoder.encode(next.value));
    },
    cancel() {
      stream.cancelled = true;
    },
  });
  stream.response = new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
  return stream;
}

test('an answer past the size limits ends as too large, keeps what came before and lets go of the stream', async () => {
  const MiB = 1024 * 1024;
  const filler = 'a'.repeat(MiB);
  const cases = {
    // One event a little past its limit, in pieces of a megabyte.
    'one huge event': function* () {
      yield 'event: delta\ndata: {"text":"';
      for (let i = 0; i < MAX_EVENT_CHARS / MiB; i += 1) yield filler;
      yield '"}\n\n';
      yield 'event: done\ndata: {"turnId":"t1"}\n\n';
    },
    // Events each well within the limit, together past the answer's limit.
    'many events': function* () {
      for (let i = 0; i <= MAX_TURN_CHARS / MiB; i += 1) yield `event: delta\ndata: {"text":"${filler.slice(20)}"}\n\n`;
      yield 'event: done\ndata: {"turnId":"t1"}\n\n';
    },
    // A comment line that never ends.
    'an endless line': function* () {
      yield 'event: delta\ndata: {"text":"kept"}\n\n: ';
      for (let i = 0; i <= MAX_EVENT_CHARS / MiB; i += 1) yield filler;
      yield '\n\nevent: done\ndata: {"turnId":"t1"}\n\n';
    },
  };
  for (const [name, pieces] of Object.entries(cases)) {
    const stream = pulledResponse(pieces());
    const client = serviceAssistantClient({ baseUrl: 'https://s.test', token: 't', fetch: async () => stream.response, timers: heldTimers });
    let shown = 0;
    let first = null;
    const outcome = await client.sendTurn('q', 'UTC', (event) => {
      first ??= event;
      if (event.kind === 'delta') shown += event.text.length;
    }).then(() => 'done', (error) => error);
    assert.ok(outcome instanceof AssistantError, `${name}: ${outcome}`);
    assert.equal(outcome.reason, 'tooLarge', name);
    assert.equal(stream.cancelled, true, `${name}: the stream is let go`);
    if (name === 'many events') assert.ok(shown > MAX_TURN_CHARS - 2 * MiB, 'the events within the limit were shown');
    if (name === 'an endless line') assert.deepEqual(first, { kind: 'delta', text: 'kept' });
  }
});

test('a long delta shows piece by piece as it arrives, and reads as the whole event would', async () => {
  const body = `line one\nsaid "é" \\ tab\there \u{1F600}${'x'.repeat(300 * 1024)}end`;
  const escaped = JSON.stringify(body).replace('é', '\\u00e9').replace('\u{1F600}', '\\ud83d\\ude00');
  const cases = [
    // The usual form, cut into pieces of 1,000 characters, and cut in the middle of each escape.
    ['usual', `{"text":${escaped}}`, 1000],
    ['usual, cut in escapes', `{ "text" : ${escaped} , "extra": [1] }`, 7],
    // Another form is read whole at its end.
    ['text later', `{"extra":1,"text":${escaped}}`, 4096],
  ];
  for (const [name, data, size] of cases) {
    const stream = streamingResponse();
    const client = serviceAssistantClient({ baseUrl: 'https://s.test', token: 't', fetch: async () => stream.response, timers: heldTimers });
    const seen = [];
    const done = client.sendTurn('q', 'UTC', (event) => seen.push(event));
    const message = `event: delta\ndata: ${data}\n\nevent: done\ndata: {"turnId":"t1"}\n\n`;
    const half = message.indexOf('x'.repeat(1000)) + 150 * 1024;
    for (let at = 0; at < half; at += size) stream.write(message.slice(at, Math.min(at + size, half)));
    await settle();
    const early = seen.map((event) => event.text).join('');
    if (name === 'text later') assert.equal(early, '', name);
    else assert.ok(early.length > 100 * 1024 && body.startsWith(early), `${name}: ${early.length} characters before the end`);
    stream.write(message.slice(half));
    await done;
    assert.ok(seen.slice(0, -1).every((event) => event.kind === 'delta'), name);
    assert.equal(seen.slice(0, -1).map((event) => event.text).join(''), body, name);
    assert.deepEqual(seen.at(-1), { kind: 'done', turnId: 't1' }, name);
  }

  // A malformed long delta keeps what came of it, and the answer goes on.
  const stream = streamingResponse();
  const client = serviceAssistantClient({ baseUrl: 'https://s.test', token: 't', fetch: async () => stream.response, timers: heldTimers });
  const seen = [];
  const done = client.sendTurn('q', 'UTC', (event) => seen.push(event));
  stream.write(`event: delta\ndata: {"text":"${'y'.repeat(100 * 1024)}`);
  await settle();
  stream.write('\\q and more"}\n\n');
  stream.write('event: delta\ndata: {"text":"next"}\n\nevent: done\ndata: {"turnId":"t2"}\n\n');
  await done;
  assert.equal(seen.filter((event) => event.kind === 'delta').map((event) => event.text).join(''), `${'y'.repeat(100 * 1024)}next`);
});

test('megabytes the network hands on at once are read a slice at a time, other work running between two', async () => {
  const timers = manualTimers();
  const stream = streamingResponse();
  const client = serviceAssistantClient({ baseUrl: 'https://s.test', token: 't', fetch: async () => stream.response, timers });
  const seen = [];
  const done = client.sendTurn('q', 'UTC', (event) => seen.push(event));
  await timers.settle();
  const body = 'z'.repeat(3 * SLICE_BYTES);
  stream.write(`event: delta\ndata: {"text":"${body}"}\n\nevent: done\ndata: {"turnId":"t1"}\n\n`);
  await timers.settle();
  const shown = () => seen.filter((event) => event.kind === 'delta').map((event) => event.text).join('');
  assert.ok(shown().length > 0 && shown().length <= SLICE_BYTES, `${shown().length} characters in the first slice`);
  await timers.advance(0);
  await done;
  assert.equal(shown(), body);
  assert.deepEqual(seen.at(-1), { kind: 'done', turnId: 't1' });
});

// The assistant service as a local HTTP server whose turns misbehave as `answer` does;
// `closed` counts the requests whose connection the page dropped.
async function misbehavingService(t, answer) {
  const service = { closed: 0, requests: 0, written: 0 };
  const server = createServer((request, response) => {
    service.requests += 1;
    response.on('close', () => (service.closed += 1));
    answer(request, response, service);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    server.closeAllConnections();
    server.close(resolve);
  }));
  service.baseUrl = `http://127.0.0.1:${server.address().port}`;
  return service;
}

const settled = (promise) => {
  const state = { outcome: 'pending' };
  promise.then(() => (state.outcome = 'done'), (error) => (state.outcome = error));
  return state;
};

test('an answer that stays silent ends after its idle time and the request is dropped', async (t) => {
  const modes = {
    'no answer at all': () => undefined,
    'headers, then nothing': (request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      response.flushHeaders();
    },
    'some text, then nothing': (request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/event-stream' });
      response.write('event: delta\ndata: {"text":"Hel');
    },
  };
  for (const [name, answer] of Object.entries(modes)) {
    const service = await misbehavingService(t, answer);
    const timers = manualTimers();
    const signals = [];
    const recordingFetch = (url, init) => {
      signals.push(init?.signal);
      return fetch(url, init);
    };
    const client = serviceAssistantClient({ baseUrl: service.baseUrl, token: 't', timers, fetch: recordingFetch });
    const turn = settled(client.sendTurn('q', 'UTC', () => {}));
    await until(() => service.requests === 1);
    await timers.settle();
    await timers.advance(TURN_IDLE_MS - 1);
    assert.equal(turn.outcome, 'pending', name);
    assert.equal(signals[0]?.aborted, false, name);
    await timers.advance(1);
    assert.equal(turn.outcome.reason, 'timedOut', name);
    // The page's part of dropping the request. When the connection closes is the fetch
    // engine's: Debian 12's Node 18 (its undici 5.15) at times kept a request that had no
    // answer yet open for over a minute after its abort, with the whole suite running.
    assert.equal(signals.length, 1, name);
    assert.equal(signals[0].aborted, true, `${name}: the request is aborted`);
    assert.equal(timers.pendingCount(), 0, `${name}: no deadline is left behind`);
  }
});

test('an answer kept open by keep-alive comments ends at the turn limit', async (t) => {
  let response = null;
  const service = await misbehavingService(t, (request, answer) => {
    answer.writeHead(200, { 'Content-Type': 'text/event-stream' });
    answer.write('event: delta\ndata: {"text":"Thinking"}\n\n');
    response = answer;
  });
  const timers = manualTimers();
  const client = serviceAssistantClient({ baseUrl: service.baseUrl, token: 't', timers });
  const seen = [];
  const turn = settled(client.sendTurn('q', 'UTC', (event) => seen.push(event)));
  await until(() => seen.length === 1);
  // A comment every half idle time: the answer never stalls, yet never ends.
  const step = TURN_IDLE_MS / 2;
  for (let at = step; at < TURN_LIMIT_MS; at += step) {
    const before = seen.length;
    response.write(': keep-alive\n');
    response.write('event: mystery\ndata: {}\n\n');
    await new Promise((resolve) => setTimeout(resolve, 5));
    await timers.settle();
    await timers.advance(step);
    assert.equal(turn.outcome, 'pending', `at ${at} ms`);
    assert.equal(seen.length, before);
  }
  await timers.advance(TURN_LIMIT_MS % step || step);
  assert.equal(turn.outcome.reason, 'timedOut');
  await until(() => service.closed === 1);
});

test('the user stopping an answer ends it at once and drops the request', async (t) => {
  const service = await misbehavingService(t, (request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/event-stream' });
    response.write('event: delta\ndata: {"text":"Hel"}\n\n');
  });
  const timers = manualTimers();
  const client = serviceAssistantClient({ baseUrl: service.baseUrl, token: 't', timers });
  const stop = new AbortController();
  const seen = [];
  const turn = settled(client.sendTurn('q', 'UTC', (event) => seen.push(event), stop.signal));
  await until(() => seen.length === 1);
  stop.abort();
  await timers.settle();
  assert.equal(turn.outcome.reason, 'stopped');
  await until(() => service.closed === 1);
  assert.equal(timers.pendingCount(), 0);
  // Stopped before it began, nothing is asked of the service.
  const early = new AbortController();
  early.abort();
  await assert.rejects(client.sendTurn('q', 'UTC', () => {}, early.signal), (error) => error.reason === 'stopped');
  assert.equal(service.requests, 1);
});

test('the conversation keeps well-formed messages and their web links only', async () => {
  const requests = [];
  const client = serviceAssistantClient({
    baseUrl: 'https://s.test',
    token: 't',
    fetch: async (url, init) => {
      requests.push(`${init.method} ${url}`);
      if (init.method === 'DELETE') return new Response(null, { status: 204 });
      return Response.json({
        messages: [
          { role: 'user', text: 'Q' },
          { role: 'assistant', text: 'A', links: [{ url: 'file:///etc/passwd' }, { url: 'http://x.test' }], files: [{ name: 'a.txt', dataBase64: 'YQ==' }, { name: 'b' }], reports: [{ title: 'R', fileName: 'r.htm', html: '<p>r</p>', sourcePath: '/r.htm' }] },
          { role: 'system', text: 'hidden' },
          'junk',
        ],
      });
    },
  });
  assert.deepEqual(await client.conversation(), [
    { role: 'user', text: 'Q', links: [], files: [], reports: [] },
    {
      role: 'assistant',
      text: 'A',
      links: [{ url: 'http://x.test', title: 'http://x.test' }],
      files: [{ name: 'a.txt', dataBase64: 'YQ==' }],
      reports: [{ title: 'R', fileName: 'r.htm', html: '<p>r</p>', sourcePath: '/r.htm' }],
    },
  ]);
  await client.clearConversation();
  await client.answerLocation('turn/1', { status: 'denied', timeZone: 'UTC' });
  assert.deepEqual(requests, [
    'GET https://s.test/api/assistant/conversation',
    'DELETE https://s.test/api/assistant/conversation',
    'POST https://s.test/api/assistant/turns/turn%2F1/location',
  ]);
});

test('a location is sent coarse: two decimals, at least 1500 m, with the time zone', () => {
  const reading = (latitude, longitude, accuracyMeters) => ({
    status: 'available', source: 'system', latitude, longitude, accuracyMeters, capturedAt: '2026-01-01T00:00:00Z',
  });
  const cases = [
    [reading(48.858372, 2.294481, 12), { latitude: 48.86, longitude: 2.29, accuracyMeters: 1500 }],
    [reading(-33.856785, -151.215, 4000), { latitude: -33.86, longitude: -151.22, accuracyMeters: 4000 }],
    [reading(-0.004, 0.005, 1500), { latitude: 0, longitude: 0.01, accuracyMeters: 1500 }],
  ];
  for (const [answer, expected] of cases) {
    assert.deepEqual(locationReply(answer, 'Europe/Paris'), {
      status: 'available', source: 'system', ...expected, capturedAt: '2026-01-01T00:00:00Z', timeZone: 'Europe/Paris',
    });
  }
  const statusOnly = [
    [{ status: 'denied' }, 'denied'],
    [{ status: 'not_requested' }, 'denied'],
    [{ status: 'unavailable' }, 'unavailable'],
    [reading(91, 0, 10), 'unavailable'],
    [reading(0, Number.NaN, 10), 'unavailable'],
    [null, 'unavailable'],
  ];
  for (const [answer, status] of statusOnly) assert.deepEqual(locationReply(answer, 'UTC'), { status, timeZone: 'UTC' });
});

test('the turn memory asks once per turn and forgets the oldest past 100', () => {
  const memory = new TurnMemory();
  assert.equal(memory.firstTime('t0'), true);
  assert.equal(memory.firstTime('t0'), false);
  for (let i = 1; i <= 100; i += 1) memory.firstTime(`t${i}`);
  // t0 fell out; t1 is still remembered.
  assert.equal(memory.firstTime('t1'), false);
  assert.equal(memory.firstTime('t0'), true);
});

test('turn after turn the time zone comes from one date formatter, not one each', async () => {
  const made = await dateFormattersMadeBy((engine) => {
    const zones = Array.from({ length: 5 }, () => localTimeZone());
    assert.deepEqual(new Set(zones), new Set([engine().resolvedOptions().timeZone]));
  });
  assert.ok(made <= 1, `${made} date formatters for five turns`);
});

test('the time zone is read again when the offset from UTC moves, and UTC stands in for one unreadable', () => {
  let offset = -540;
  const zones = ['Asia/Tokyo', '', 'Europe/Paris'];
  let reads = 0;
  const zoneNow = () => {
    const zone = zones[reads++];
    if (zone === undefined) throw new RangeError('no zone');
    return zone;
  };
  const read = askLocation.timeZoneReader(zoneNow, () => offset);
  const seen = [];
  for (const next of [-540, -540, 0, 0, -60, -60, 300, 300]) {
    offset = next;
    seen.push(read());
  }
  assert.deepEqual(seen, ['Asia/Tokyo', 'Asia/Tokyo', 'UTC', 'UTC', 'Europe/Paris', 'Europe/Paris', 'UTC', 'UTC']);
  // A zone that could not be read is tried again on the next turn.
  assert.equal(reads, 5);
});
