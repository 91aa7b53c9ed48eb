// Deleting the account: the service forgets it first, then this computer removes what it
// keeps for it (the pets' media and pet list natively, the page's own stored entries),
// and the session ends. Nothing local goes while the service still holds the account.
import type { Native } from '../../common/native';
import type { KeyValueStore } from '../service/updateCadence';

// localStorage lists its keys; a plain key-value store may not.
interface ListingStore extends KeyValueStore {
  readonly length?: number;
  key?(index: number): string | null;
}

// Removes every stored entry whose key or value names the account. Answers how many went.
export function clearStoredEntriesOf(store: ListingStore | null, uid: string): number {
  if (!store || uid === '' || typeof store.key !== 'function' || typeof store.length !== 'number') return 0;
  const doomed: string[] = [];
  for (let index = 0; index < store.length; index += 1) {
    const key = store.key(index);
    if (key === null) continue;
    if (key.includes(uid) || (store.getItem(key) ?? '').includes(uid)) doomed.push(key);
  }
  for (const key of doomed) store.removeItem(key);
  return doomed.length;
}

export interface AccountDeletion {
  readonly native: Native;
  readonly store: ListingStore | null;
  readonly deleteAtService: (uid: string) => Promise<void>;
  readonly signOut: () => Promise<void>;
}

export async function deleteAccount(uid: string, deletion: AccountDeletion): Promise<void> {
  await deletion.deleteAtService(uid);
  await deletion.native.invoke('purge_account_local_data', { uid });
  clearStoredEntriesOf(deletion.store, uid);
  await deletion.signOut();
}

// Asks the service to delete the signed-in account.
export function serviceAccountDeleter(
  serviceBaseUrl: string,
  idToken: () => string | null,
  fetcher: typeof fetch = fetch,
): (uid: string) => Promise<void> {
  return async (uid) => {
    if (serviceBaseUrl === '') throw new Error('the service is not configured in this build');
    const token = idToken();
    if (!token) throw new Error('sign in again to delete the account');
    const response = await fetcher(`${serviceBaseUrl}/api/users/${encodeURIComponent(uid)}`, {
      method: 'DELETE',
      headers: { Authorization: `Bearer ${token}` },
    });
    if (!response.ok && response.status !== 404) throw new Error(`the service answered ${response.status}`);
  };
}
