// The engine's surface as the page sees it: what the WebAssembly module exports.
import type { EngineStoreHandle } from './engineStore';

// The names the engine writes, in its order; engineNames.test.ts checks them against the module itself.
export const STATUSES = ['draft', 'todo', 'in_progress', 'complete', 'released'] as const;
export type Status = (typeof STATUSES)[number];
/** Complete and released count alike everywhere: filters, suggestions, styling, cues. */
export const DONE_STATUSES: readonly Status[] = ['complete', 'released'];
export const isDone = (status: Status): boolean => DONE_STATUSES.includes(status);
export const PRIORITIES = ['high', 'medium', 'low'] as const;
export type Priority = (typeof PRIORITIES)[number];

/** Where the engine keeps a bucket's copy, its unsent changes and its confirmed ones on the device. */
export const DEVICE_KEYS = {
  taskCopy: (bucketId: string) => `task-cache:${bucketId}`,
  outbox: (bucketId: string) => `nubo:room-outbox:${bucketId}`,
  settled: (bucketId: string) => `nubo:room-settled:${bucketId}`,
};

/** One task as the page draws it. Records are immutable; a changed task is a new object. */
export interface Task {
  readonly id: string;
  readonly title: string;
  readonly status: Status;
  readonly depth: number;
  readonly pos: number;
  readonly parentId: string | null;
  readonly notes: string | null;
  readonly tags: readonly string[];
  readonly priority: Priority | null;
  readonly dueDate: number | null;
  readonly assignee: string | null;
  readonly createdAt: number;
  readonly updatedAt: number;
  readonly statusChangedAt?: number;
}

export interface TitlePiece {
  text: string;
  /** Empty for plain text; a token's style class ("token-tag", "token-due-today", …) otherwise. */
  styleClass: string;
}

export interface ParsedLine {
  tags: string[];
  priority: Priority | null;
  dueDate: number | null;
  assignee: string | null;
}

/** A pending invite as the suggestion lists read it. */
export interface InviteSummary {
  readonly id: string;
  readonly bucketName: string;
  readonly fromUsername: string;
  readonly createdAt: number;
}

/** One search hit: the task's id and where it stood in the searched list. */
export interface SearchHit {
  id: string;
  index: number;
}

export interface SearchAnswer {
  /** The first hits, best first. */
  results: SearchHit[];
  /** How many tasks matched in all. */
  totalCount: number;
}

export type SuggestionItem =
  | { kind: 'overdue'; id: string; index: number; /** "today" or "3d" */ age: string }
  | { kind: 'invite'; invite: InviteSummary };

export interface ForYouAnswer {
  items: SuggestionItem[];
  moreCount: number;
}

export interface InboxGroup {
  /** The items shown: the first two unless the group is expanded. */
  items: SuggestionItem[];
  total: number;
  hiddenCount: number;
}

export interface InboxGroupsAnswer {
  overdue: InboxGroup;
  invites: InboxGroup;
}

export interface NextSummary {
  total: number;
  overdue: number;
}

export interface InboxSummary {
  total: number;
  overdue: number;
  invites: number;
}

/** A suggested next task, as the room's reply names it. */
export interface NextItem {
  taskId: string;
  title: string;
  status: Status;
  dueDate: number | null;
}

/**
 * Search and the suggestion lists over one task list. It follows the list it is handed (a task store's
 * open bucket or a task-list handle); handing the same list again costs nothing.
 */
export interface SearchSessionHandle {
  setTasks(handle: object): boolean;
  size(): number;
  search(query: string): SearchAnswer;
  /** Invites come back as copies of their four fields; the page maps them back by id. */
  forYou(invites: readonly InviteSummary[]): ForYouAnswer;
  inboxGroups(
    invites: readonly InviteSummary[],
    overdueExpanded: boolean,
    invitesExpanded: boolean,
  ): InboxGroupsAnswer;
  nextSummary(): NextSummary;
  inboxSummary(invites: readonly InviteSummary[]): InboxSummary;
  /** A rolling hash of every task's id, status, priority and due date. */
  fingerprint(): number;
  indexOf(id: string): number;
  distinctTags(): string[];
  delete(): void;
}

/** What an outline would become, or why it cannot be read. */
export type OutlineSummary =
  | { error: string }
  | {
      /** The format it was read as: "opml", "markdown", "text" or "json". */
      format: string;
      count: number;
      /** levels[d]: how many tasks stand d levels below the outline's top. */
      levels: number[];
      /** The longest title the tasks would have, in UTF-8 bytes. */
      longestTitleBytes: number;
    };

/** The names the engine uses for its enumerations, each list in the engine's order. */
export interface EngineNames {
  statuses: string[];
  /** The statuses that count as done. */
  doneStatuses: string[];
  priorities: string[];
  /** Every action the store's dispatch knows. */
  storeActions: string[];
  /** Every sound cue the store may name. */
  cues: string[];
  /** The device keys of a bucket named "<bucket>". */
  deviceKeys: Record<keyof typeof DEVICE_KEYS, string>;
}

export interface EngineModule {
  engineNames(): EngineNames;
  parseLine(line: string): ParsedLine;
  normalizeLine(line: string): string;
  splitTitle(title: string, status: string): TitlePiece[];
  dueLabel(dueDate: number): string;
  /** A date word (today, tmr, fri, …) or numeric date as a local midnight; null when it names none. */
  resolveDate(word: string): number | null;
  /** DD-MM-YYYY of a timestamp; empty for a number that is no time. */
  formatDate(date: number): string;
  makeOnboardingTasksJson(): string;
  /** Whether a pasted text holds more than one line, so it is an outline and not a title. */
  isOutlineText(text: string): boolean;
  /**
   * Reads an outline as the server's import would. `format` "" takes it as a paste would be taken
   * (OPML, a Markdown list or indented text). Long texts may come as their UTF-8 bytes.
   */
  outlineSummary(text: string | Uint8Array, format: string): OutlineSummary;
  /** The task store wired to the live-room client; the host object backs it with the browser. */
  TaskStoreHandle: new (host: object, serverBase: string) => EngineStoreHandle;
  SearchSession: new () => SearchSessionHandle;
  nuboHostTimerFired(id: number): void;
  /** Long texts may come as their UTF-8 bytes. */
  nuboHostSocketEvent(
    id: number,
    kind: 'open' | 'message' | 'close' | 'error',
    text: string | Uint8Array,
    code: number,
  ): void;
  nuboHostDeviceRead(id: number, value: string | Uint8Array | null, error: string | null): void;
  nuboHostDeviceWritten(id: number, error: string | null): void;
  nuboHostToken(id: number, token: string | null, error: string): void;
  nuboHostVisibility(id: number, visible: boolean): void;
}
