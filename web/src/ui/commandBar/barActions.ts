import type { InviteSummary } from '../../engine/types';
import type { CommandId } from './commandBarModel';

/** What the bar's entries run. Each closes the bar where the entry says so. */
export interface BarActions {
  jump(taskId: string): void;
  switchBucket(bucketId: string): void;
  chooseInvite(invite: InviteSummary): void;
  runCommand(id: CommandId): void;
  enterInbox(): void;
}
