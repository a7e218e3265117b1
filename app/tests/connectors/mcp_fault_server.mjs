// A scripted MCP server for the client's tests: node alone, no packages.
// argv[2] picks how it lists its tools: "plain" (one page), "pages" (three
// pages), "three" (the first three only), "endless" (a next cursor on
// every page) or "deep-schema" (a tool whose input schema nests 60,000
// levels); "grandchild" also starts a `sleep` of its own, "setsid" a
// `sleep` in a session of its own whose parent has already exited.
// "silent" reads nothing and answers nothing until the test has opened and
// closed the named pipe MCP_SILENT_FIFO. Its tools each show one way a
// server can misbehave. With MCP_START_LOG set, each start
// adds its process id to that file; with MCP_SEEN_LOG set, each line it
// reads is added to that file.
import { execSync, spawn } from 'node:child_process';
import { appendFileSync, readFileSync, writeSync } from 'node:fs';
import readline from 'node:readline';

const mode = process.argv[2] ?? 'plain';
const seen = [];
const waiting = new Map();
let pages = 0;
const grandchild = mode === 'grandchild' ? spawn('sleep', ['1000'], { stdio: 'ignore' }) : null;
// The shell that starts it is gone before the server reads a line.
const outsider =
  mode === 'setsid' ? Number(execSync('setsid sleep 1000 </dev/null >/dev/null 2>&1 & echo $!').toString()) : 0;
// Nested arrays as raw JSON: JSON.stringify of such a value would recurse.
const deep = (levels) => '['.repeat(levels) + ']'.repeat(levels);

if (mode === 'silent') readFileSync(process.env.MCP_SILENT_FIFO);
if (process.env.MCP_START_LOG) appendFileSync(process.env.MCP_START_LOG, `${process.pid}\n`);

// Once the client has stopped reading (after a line it refuses) the rest of
// a long write fails; the server says nothing about it.
process.stdout.on('error', () => {});

const send = (message) => process.stdout.write(JSON.stringify(message) + '\n');
const text = (id, value) => send({ jsonrpc: '2.0', id, result: { content: [{ type: 'text', text: value }] } });
const names = ['seen', 'probe', 'wrong-id', 'bad-utf8', 'long-line', 'die', 'hang', 'pids', 'deep'];

function list(id) {
  pages += 1;
  if (mode === 'pages') {
    const next = pages < 3 ? { nextCursor: `c${pages + 1}` } : {};
    const part = names.slice((pages - 1) * 3, pages * 3);
    return send({ jsonrpc: '2.0', id, result: { tools: part.map((name) => ({ name })), ...next } });
  }
  if (mode === 'endless')
    return send({ jsonrpc: '2.0', id, result: { tools: [{ name: `t${pages}` }], nextCursor: `c${pages}` } });
  if (mode === 'deep-schema')
    return process.stdout.write(
      `{"jsonrpc":"2.0","id":${id},"result":{"tools":[{"name":"x","inputSchema":{"type":"object","properties":${deep(60000)}}}]}}\n`,
    );
  const listed = mode === 'three' ? names.slice(0, 3) : names;
  send({ jsonrpc: '2.0', id, result: { tools: listed.map((name) => ({ name })) } });
}

// Asks the client something and waits for its answer.
function ask(id, method) {
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    send({ jsonrpc: '2.0', id, method, params: {} });
  });
}

async function call(id, name) {
  switch (name) {
    case 'seen':
      return text(id, seen.join('\n'));
    case 'probe': {
      send({ jsonrpc: '2.0', method: 'notifications/tools/list_changed' });
      const answers = await Promise.all([ask('p-1', 'ping'), ask(77, 'sampling/createMessage')]);
      return text(id, answers.map((answer) => JSON.stringify(answer)).join('\n'));
    }
    case 'wrong-id':
      text(String(id), 'wrong');
      return text(id, 'right');
    case 'bad-utf8':
      return process.stdout.write(Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x7d, 0x0a]));
    case 'long-line':
      return process.stdout.write('"' + 'x'.repeat(17 * 1024 * 1024));
    case 'die':
      // An odd start, so that the 4,096-byte cut falls inside a character.
      writeSync(2, 'a' + 'é'.repeat(2100) + '\nlast words\n');
      return process.exit(3);
    case 'hang':
      return;
    case 'pids':
      return text(id, JSON.stringify({ server: process.pid, grandchild: grandchild?.pid ?? outsider }));
    case 'deep':
      return process.stdout.write(
        `{"jsonrpc":"2.0","id":${id},"result":{"content":[],"structuredContent":{"a":${deep(60000)}}}}\n`,
      );
  }
}

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  seen.push(line);
  if (process.env.MCP_SEEN_LOG) appendFileSync(process.env.MCP_SEEN_LOG, `${line}\n`);
  const message = JSON.parse(line);
  if (message.method === undefined) {
    waiting.get(message.id)?.(message);
    return waiting.delete(message.id);
  }
  if (message.id === undefined) return;
  if (message.method === 'initialize')
    return send({ jsonrpc: '2.0', id: message.id, result: { protocolVersion: '2025-03-26', capabilities: { tools: {} } } });
  if (message.method === 'tools/list') return list(message.id);
  if (message.method === 'tools/call') return call(message.id, message.params.name);
});
