// Work that waits for the first signed-in session, such as loading code that only an
// account uses (the device relay holds no connection while nobody is signed in).
import type { SessionSnapshot } from '../common/session';

export interface SessionSource {
  readonly state: { readonly session: SessionSnapshot };
  followSession(listener: (session: SessionSnapshot) => void): void;
}

// Runs `start` once: now when someone is signed in, else when a session first starts.
export function onFirstSignIn(source: SessionSource, start: () => void): void {
  let started = false;
  const maybeStart = (session: SessionSnapshot) => {
    if (started || session.accountUid === null) return;
    started = true;
    start();
  };
  source.followSession(maybeStart);
  maybeStart(source.state.session);
}
