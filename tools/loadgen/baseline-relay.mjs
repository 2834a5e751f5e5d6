// The baseline the server is measured against: a room relay on the npm `ws` package that broadcasts every
// message to every connection of its room, the sender included, and does nothing else (no storage, no
// checks, no numbering). It answers the same room URL and sends an empty snapshot on connect, so the load
// generator drives both the same way.
import { WebSocketServer } from 'ws';

const port = Number(process.argv[2] ?? 0);
const rooms = new Map();
const server = new WebSocketServer({ host: '127.0.0.1', port, perMessageDeflate: false });

server.on('connection', (socket, request) => {
  const room = new URL(request.url, 'http://relay').pathname;
  if (!rooms.has(room)) rooms.set(room, new Set());
  const peers = rooms.get(room);
  peers.add(socket);
  socket.send('{"type":"snapshot","tasks":[],"seq":0}');
  socket.on('message', (data) => {
    for (const peer of peers) peer.send(data, { binary: false });
  });
  socket.on('close', () => peers.delete(socket));
});

server.on('listening', () => {
  console.log(`baseline relay listening on http://127.0.0.1:${server.address().port}`);
});
