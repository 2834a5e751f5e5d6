// The logins the token menu offers after "@": the open bucket's other members.
import { useEffect, useState } from 'react';
import type { InvitesApi } from '../../sync/invitesApi';
import type { MemberNames } from '../../sync/memberNames';
import type { SuggestionItem } from '../tokenMenu/tokenMenuModel';

export type MentionItem = SuggestionItem;

/** The distinct logins of a bucket's members, first seen first; none when nobody else is there. */
export async function mentionMembersFor(
  bucketId: string | null,
  api: Pick<InvitesApi, 'fetchBucketMembers'>,
  names: Pick<MemberNames, 'resolveUidToUsername'>,
): Promise<MentionItem[]> {
  if (bucketId === null) return [];
  const members = await api.fetchBucketMembers(bucketId);
  if (members.length <= 1) return [];
  const logins = await Promise.all(
    members.map(async (m) => m.username || (await names.resolveUidToUsername(m.uid).catch(() => null))),
  );
  const distinct = [...new Set(logins.filter((login): login is string => !!login))];
  if (distinct.length <= 1) return [];
  return distinct.map((login) => ({ kind: 'item', value: login, colorClass: 'token-mention' }));
}

/**
 * `mentionMembersFor` of the active bucket, rebuilt when it changes; an answer for a bucket that is no
 * longer active is dropped, and a failure gives an empty list.
 */
export function useMentionMembers(
  bucketId: string | null,
  api: Pick<InvitesApi, 'fetchBucketMembers'>,
  names: Pick<MemberNames, 'resolveUidToUsername'>,
): MentionItem[] {
  const [items, setItems] = useState<MentionItem[]>([]);
  useEffect(() => {
    let current = true;
    setItems([]);
    mentionMembersFor(bucketId, api, names).then(
      (found) => current && setItems(found),
      (error: unknown) => {
        if (current) console.error('Failed to fetch bucket members:', error);
      },
    );
    return () => {
      current = false;
    };
  }, [bucketId, api, names]);
  return items;
}
