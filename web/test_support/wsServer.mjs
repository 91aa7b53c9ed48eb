// A small WebSocket server on 127.0.0.1 for the relay tests: text frames only,
// enough of RFC 6455 for a browser-like client to talk to it.
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function encodeFrame(opcode, payload) {
  const body = Buffer.from(payload);
  let head;
  if (body.length < 126) {
    head = Buffer.from([0x80 | opcode, body.length]);
  } else if (body.length < 65536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(body.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(body.length), 2);
  }
  return Buffer.concat([head, body]);
}

export async function startWsServer() {
  const connections = [];
  const waiting = [];
  const server = createServer();
  server.on('upgrade', (request, socket) => {
    const accept = createHash('sha1').update(request.headers['sec-websocket-key'] + GUID).digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    const taken = new WeakSet();
    const connection = {
      frames: [],
      closed: false,
      listeners: [],
      send(value) {
        socket.write(encodeFrame(1, typeof value === 'string' ? value : JSON.stringify(value)));
      },
      close() {
        if (!connection.closed) socket.end(encodeFrame(8, Buffer.from([0x03, 0xe8])));
        connection.closed = true;
      },
      // Resolves with the next frame of that type (already received ones count).
      next(type) {
        return new Promise((resolve) => {
          const check = () => {
            const index = connection.frames.findIndex((frame) => frame.type === type && !taken.has(frame));
            if (index >= 0) {
              taken.add(connection.frames[index]);
              resolve(connection.frames[index]);
              return true;
            }
            return false;
          };
          if (!check()) connection.listeners.push(check);
        });
      },
    };
    let buffer = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 2) {
        const opcode = buffer[0] & 0x0f;
        let length = buffer[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (buffer.length < 4) return;
          length = buffer.readUInt16BE(2);
          offset = 4;
        } else if (length === 127) {
          if (buffer.length < 10) return;
          length = Number(buffer.readBigUInt64BE(2));
          offset = 10;
        }
        if (buffer.length < offset + 4 + length) return;
        const mask = buffer.subarray(offset, offset + 4);
        const payload = Buffer.from(buffer.subarray(offset + 4, offset + 4 + length));
        for (let i = 0; i < payload.length; i += 1) payload[i] ^= mask[i % 4];
        buffer = buffer.subarray(offset + 4 + length);
        if (opcode === 8) {
          connection.closeCode = payload.length >= 2 ? payload.readUInt16BE(0) : undefined;
          connection.closeReason = payload.subarray(2).toString();
          connection.close();
          return;
        }
        if (opcode === 1) {
          connection.frames.push(JSON.parse(payload.toString()));
          connection.listeners = connection.listeners.filter((check) => !check());
        }
      }
    });
    socket.on('close', () => {
      connection.closed = true;
    });
    socket.on('error', () => undefined);
    connections.push(connection);
    waiting.shift()?.(connection);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `ws://127.0.0.1:${server.address().port}/ws`,
    connections,
    nextConnection() {
      const ready = connections.find((connection) => !connection.claimed);
      if (ready) {
        ready.claimed = true;
        return Promise.resolve(ready);
      }
      return new Promise((resolve) =>
        waiting.push((connection) => {
          connection.claimed = true;
          resolve(connection);
        }),
      );
    },
    close() {
      for (const connection of connections) connection.close();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
