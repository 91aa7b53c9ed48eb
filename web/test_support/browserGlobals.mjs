// Gives the tests the globals a page's browser has and Node 18 lacks without a flag: Web
// Crypto (`crypto`, which Node gives every script from 19 on). The test command loads it
// before every test file (package.json: node --import), so a test runs alike on Debian
// 12's Node 18 and on newer ones; on those it changes nothing.
import { webcrypto } from 'node:crypto';

if (globalThis.crypto === undefined) {
  Object.defineProperty(globalThis, 'crypto', { value: webcrypto, configurable: true, enumerable: true, writable: true });
}
