// The browser side of the engine's host interfaces: WebSocket, the device store, the ID token, page
// visibility, timers and the console. The engine calls these methods; each request carries an id, and
// the answer goes back to the engine through the module's nuboHost… function with that id.
import { session } from '../accounts/auth';
import { deviceStore } from '../storage/keyval';
import { mirroredForUnload } from '../storage/unloadMirror';
import { afterPaint } from './afterPaint';
import { DEVICE_KEYS, type EngineModule } from './types';

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

function localStorageOrNothing(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

// The room's unsent changes, and its confirmed ones that no device copy holds yet, are what a reload
// right after an edit must not lose (see unloadMirror).
const device = mirroredForUnload(
  deviceStore,
  localStorageOrNothing(),
  (key) => key.startsWith(DEVICE_KEYS.outbox('')) || key.startsWith(DEVICE_KEYS.settled('')),
);

const encoder = new TextEncoder();
const decoder = new TextDecoder();

/** A long text goes to the engine as UTF-8 bytes: one copy instead of a conversion loop per character. */
const forEngine = (text: string): string | Uint8Array => (text.length > 4096 ? encoder.encode(text) : text);

const asText = (value: unknown) => (value === undefined ? null : forEngine(JSON.stringify(value)));

// Device reads started before the engine asks for them, by key; each is handed out once.
const early = new Map<string, Promise<string | Uint8Array | null>>();

/**
 * Starts reading `key` now, so the engine finds it read when it asks: the page's start-up (fetching and
 * compiling the engine, mounting, the session) and the read then overlap instead of following each other.
 */
function readDeviceEarly(key: string): void {
  if (early.has(key)) return;
  const reading = device.get(key).then(asText);
  reading.catch(() => undefined); // reported to the engine if it asks
  early.set(key, reading);
}

/** Starts reading a bucket's device copy (the key the engine's room adapter keeps it under). */
export function readTaskCopyEarly(bucketId: string): void {
  readDeviceEarly(DEVICE_KEYS.taskCopy(bucketId));
}

/**
 * Device writes wait for the frame that shows the change they keep (see afterPaint). Writes to one key
 * fold into the latest, and a read finds a waiting write.
 */
const waitingWrites = new Map<string, { value: string; done: ((error: string | null) => void)[] }>();

function writeNow(key: string): void {
  const waiting = waitingWrites.get(key);
  if (!waiting) return;
  waitingWrites.delete(key);
  const { value, done } = waiting;
  let data: unknown;
  try {
    data = JSON.parse(value);
  } catch (error) {
    for (const report of done) report(message(error));
    return;
  }
  device.set(key, data).then(
    () => done.forEach((report) => report(null)),
    (error: unknown) => done.forEach((report) => report(message(error))),
  );
}

function writeAfterPaint(key: string, value: string, done: (error: string | null) => void): void {
  const waiting = waitingWrites.get(key);
  if (waiting) {
    waiting.value = value;
    waiting.done.push(done);
    return;
  }
  waitingWrites.set(key, { value, done: [done] });
  afterPaint(() => writeNow(key));
}

/** A message this long (a paste's thousand creates) is sent after the frame; shorter ones go at once. */
const SEND_AFTER_PAINT_CHARS = 16 * 1024;

/** The close code of a room whose server no longer counts the user as a member. */
const ROOM_MEMBERSHIP_ENDED = 4003;
export const MEMBERSHIP_ENDED_EVENT = 'nubo:membership-ended';

export function makePageHost(engine: EngineModule) {
  const sockets = new Map<number, WebSocket>();
  // By socket, the messages waiting for the frame to be painted.
  const waitingSends = new Map<number, string[]>();
  const watchers = new Map<number, () => void>();

  return {
    setTimer: (delayMs: number, id: number) =>
      window.setTimeout(() => engine.nuboHostTimerFired(id), delayMs),
    clearTimer: (handle: number) => window.clearTimeout(handle),

    openSocket(url: string, id: number) {
      const socket = new WebSocket(url);
      sockets.set(id, socket);
      socket.onopen = () => engine.nuboHostSocketEvent(id, 'open', '', 0);
      socket.onmessage = (event: MessageEvent) => {
        if (typeof event.data === 'string')
          engine.nuboHostSocketEvent(id, 'message', forEngine(event.data), 0);
      };
      socket.onerror = () => engine.nuboHostSocketEvent(id, 'error', '', 0);
      socket.onclose = (event: CloseEvent) => {
        sockets.delete(id);
        engine.nuboHostSocketEvent(id, 'close', event.reason, event.code);
        // The server closes a room on someone no longer a member (removed, or the bucket deleted): the
        // bucket list is out of date, and whoever keeps it hears of it here.
        if (event.code === ROOM_MEMBERSHIP_ENDED) window.dispatchEvent(new Event(MEMBERSHIP_ENDED_EVENT));
      };
    },

    socketSend(id: number, text: string) {
      const socket = sockets.get(id);
      if (socket?.readyState !== WebSocket.OPEN) return;
      // Messages keep their order: once one waits for the frame, those after it wait behind it. One
      // lost with a socket that closed meanwhile is sent again by the engine on the next connection.
      const queue = waitingSends.get(id);
      if (queue) {
        queue.push(text);
        return;
      }
      if (text.length < SEND_AFTER_PAINT_CHARS) {
        socket.send(text);
        return;
      }
      waitingSends.set(id, [text]);
      afterPaint(() => {
        const texts = waitingSends.get(id) ?? [];
        waitingSends.delete(id);
        for (const waiting of texts) if (socket.readyState === WebSocket.OPEN) socket.send(waiting);
      });
    },

    socketClose(id: number, code: number, reason: string) {
      const socket = sockets.get(id);
      if (!socket) return;
      sockets.delete(id);
      waitingSends.delete(id);
      // The engine asked for the close: what this socket reports afterwards is nobody's business.
      socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
      try {
        socket.close(code, reason);
      } catch {
        // A code the browser refuses (outside 1000 and 3000–4999) still ends the socket.
        socket.close();
      }
    },

    deviceGet(key: string, id: number) {
      const waiting = waitingWrites.get(key);
      if (waiting) {
        // The write is already the engine's; the value it is about to store is the one to read.
        early.delete(key);
        queueMicrotask(() => engine.nuboHostDeviceRead(id, forEngine(waiting.value), null));
        return;
      }
      const reading = early.get(key) ?? device.get(key).then(asText);
      early.delete(key);
      reading.then(
        (text) => engine.nuboHostDeviceRead(id, text, null),
        (error: unknown) => engine.nuboHostDeviceRead(id, null, message(error)),
      );
    },

    // Values arrive as JSON text and are kept as plain data, so a task copy is an array of records.
    /** `value` is a view into the engine's memory, good only until the engine runs again: read at once. */
    deviceSet(key: string, value: Uint8Array, id: number) {
      writeAfterPaint(key, decoder.decode(value), (error) => engine.nuboHostDeviceWritten(id, error));
    },

    getToken(id: number) {
      session.getIdToken().then(
        (token) => engine.nuboHostToken(id, token, ''),
        (error: unknown) => engine.nuboHostToken(id, null, message(error)),
      );
    },

    watchVisibility(id: number) {
      const report = () => engine.nuboHostVisibility(id, document.visibilityState === 'visible');
      document.addEventListener('visibilitychange', report);
      watchers.set(id, () => document.removeEventListener('visibilitychange', report));
    },

    unwatchVisibility(id: number) {
      watchers.get(id)?.();
      watchers.delete(id);
    },

    log(level: string, text: string) {
      if (level === 'error') console.error(text);
      else if (level === 'warning') console.warn(text);
      else console.info(text);
    },
  };
}
