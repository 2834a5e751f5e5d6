import { invitesApi, memberNames } from '../root/services';
import { useMentionMembers, type MentionItem } from './mentionMembers';

/** The open bucket's member logins for the token menu after "@". */
export function useBucketMentions(bucketId: string | null): MentionItem[] {
  return useMentionMembers(bucketId, invitesApi, memberNames);
}
