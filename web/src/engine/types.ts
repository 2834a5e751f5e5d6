// The engine's surface as the page sees it: what the WebAssembly module exports.
import type { EngineStoreHandle } from './engineStore';

export type Status = 'draft' | 'todo' | 'in_progress' | 'complete' | 'released';
export type Priority = 'high' | 'med' | 'low';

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

export interface EngineModule {
  parseLine(line: string): ParsedLine;
  normalizeLine(line: string): string;
  splitTitle(title: string, status: string): TitlePiece[];
  dueLabel(dueDate: number): string;
  makeOnboardingTasksJson(): string;
  /** The task store wired to the live-room client; the host object backs it with the browser. */
  TaskStoreHandle: new (host: object, serverBase: string) => EngineStoreHandle;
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
