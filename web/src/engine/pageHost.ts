// The browser side of the engine's host interfaces: WebSocket, the device store, the ID token, page
// visibility, timers and the console. The engine calls these; it never touches the browser itself.
import { session } from '../accounts/auth';
import { deviceStore } from '../storage/keyval';

export interface SocketEventsJs {
  onOpen(): void;
  onMessage(text: string): void;
  onClose(code: number, reason: string): void;
  onError(): void;
}

export interface SocketJs {
  send(text: string): void;
  close(code: number, reason: string): void;
}

export type LogLevel = 'info' | 'warning' | 'error';

export interface PageHostJs {
  openSocket(url: string, events: SocketEventsJs): SocketJs;
  /** Values cross as JSON text and are kept as plain data, so a task copy is an array of records. */
  deviceGet(key: string, done: (value: string | null, error: string | null) => void): void;
  deviceSet(key: string, value: string, done: (error: string | null) => void): void;
  getToken(done: (token: string | null, error: string) => void): void;
  subscribeVisibility(onChange: (visible: boolean) => void): () => void;
  setTimer(delayMs: number, callback: () => void): number;
  clearTimer(id: number): void;
  log(level: LogLevel, text: string): void;
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));

export const pageHost: PageHostJs = {
  openSocket(url, events) {
    const socket = new WebSocket(url);
    let closed = false;
    // Once the engine asked for the close, later events of this socket are not its business.
    const live =
      <A extends unknown[]>(handler: (...args: A) => void) =>
      (...args: A) => {
        if (!closed) handler(...args);
      };
    socket.onopen = live(() => events.onOpen());
    socket.onmessage = live((event: MessageEvent) => {
      if (typeof event.data === 'string') events.onMessage(event.data);
    });
    socket.onclose = live((event: CloseEvent) => events.onClose(event.code, event.reason));
    socket.onerror = live(() => events.onError());
    return {
      send: (text) => {
        if (socket.readyState === WebSocket.OPEN) socket.send(text);
      },
      close: (code, reason) => {
        closed = true;
        try {
          socket.close(code, reason);
        } catch {
          // Codes a browser refuses (outside 1000 and 3000–4999) still end the socket.
          socket.close();
        }
      },
    };
  },

  deviceGet(key, done) {
    deviceStore.get(key).then(
      (value) => done(value === undefined ? null : JSON.stringify(value), null),
      (error: unknown) => done(null, message(error)),
    );
  },

  deviceSet(key, value, done) {
    let data: unknown;
    try {
      data = JSON.parse(value);
    } catch (error) {
      done(message(error));
      return;
    }
    deviceStore.set(key, data).then(
      () => done(null),
      (error: unknown) => done(message(error)),
    );
  },

  getToken(done) {
    session.getIdToken().then(
      (token) => done(token, ''),
      (error: unknown) => done(null, message(error)),
    );
  },

  subscribeVisibility(onChange) {
    const report = () => onChange(document.visibilityState === 'visible');
    document.addEventListener('visibilitychange', report);
    return () => document.removeEventListener('visibilitychange', report);
  },

  setTimer: (delayMs, callback) => window.setTimeout(callback, delayMs),
  clearTimer: (id) => window.clearTimeout(id),

  log(level, text) {
    if (level === 'error') console.error(text);
    else if (level === 'warning') console.warn(text);
    else console.info(text);
  },
};
