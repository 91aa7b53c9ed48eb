import assert from 'node:assert/strict';
import { test } from 'node:test';
import { EventStreamParser } from '../../.test-build/ask/eventStream.mjs';
import { AssistantError, serviceAssistantClient } from '../../.test-build/ask/assistantClient.mjs';
import { TurnMemory, locationReply } from '../../.test-build/ask/askLocation.mjs';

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
