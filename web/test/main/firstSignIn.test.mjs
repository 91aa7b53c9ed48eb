import assert from 'node:assert/strict';
import { test } from 'node:test';
import { onFirstSignIn } from '../../.test-build/main/firstSignIn.mjs';

// What only an account uses (the device relay) starts with the first signed-in session,
// once, and never while nobody is signed in.

const session = (accountUid) => ({ known: true, accountUid, displayName: null, email: null, idToken: accountUid && 't' });

function source(first) {
  const listeners = [];
  const page = {
    state: { session: first },
    followSession: (listener) => listeners.push(listener),
    change(next) {
      page.state.session = next;
      for (const listener of listeners) listener(next);
    },
  };
  return page;
}

test('work waiting for a session starts once, with the first one', () => {
  const cases = [
    ['signed in at start', session('u1'), [], 1],
    ['signed out throughout', session(null), [session(null), session(null)], 0],
    ['signed in later, out, and in again', { ...session(null), known: false }, [session(null), session('u1'), session(null), session('u2')], 1],
  ];
  for (const [name, first, changes, expected] of cases) {
    const page = source(first);
    let started = 0;
    onFirstSignIn(page, () => (started += 1));
    const before = started;
    for (const next of changes) page.change(next);
    assert.equal(started, expected, name);
    if (first.accountUid === null) assert.equal(before, 0, name);
  }
});
