import { describe, expect, it } from 'vitest';
import type { BucketMember } from '../../sync/invitesApi';
import { mentionMembersFor } from './mentionMembers';

const member = (uid: string, username = ''): BucketMember => ({ uid, role: 'member', joinedAt: 0, username });
const logins: Record<string, string> = { u3: 'cleo' };
const names = { resolveUidToUsername: async (uid: string) => logins[uid] ?? null };
const values = async (members: BucketMember[]) =>
  (await mentionMembersFor('b1', { fetchBucketMembers: async () => members }, names)).map(
    (item) => item.value,
  );

describe('mentionMembersFor', () => {
  it.each([
    ['only the user', [member('u1', 'maya')], []],
    ['two members sharing a login', [member('u1', 'maya'), member('u2', 'maya')], []],
    ['a member without any login', [member('u1', 'maya'), member('u9')], []],
    [
      'logins looked up by uid, first seen first',
      [member('u3'), member('u1', 'maya'), member('u2', 'maya')],
      ['cleo', 'maya'],
    ],
  ])('%s', async (_, members, expected) => {
    expect(await values(members)).toEqual(expected);
  });

  it('offers nothing without a bucket, and each login as a mention item', async () => {
    expect(
      await mentionMembersFor(
        null,
        { fetchBucketMembers: async () => [member('u1', 'x'), member('u2', 'y')] },
        names,
      ),
    ).toEqual([]);
    const items = await mentionMembersFor(
      'b1',
      { fetchBucketMembers: async () => [member('u1', 'maya'), member('u2', 'ana')] },
      names,
    );
    expect(items[1]).toEqual({ kind: 'item', value: 'ana', colorClass: 'token-mention' });
  });
});
