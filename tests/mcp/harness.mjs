// Shared pieces of the node tests: temporary drives, the official MCP client
// connected to the real program, and a raw line session for framing cases.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

export const serverPath = process.env.TD_MCP_BIN;
if (!serverPath) throw new Error('TD_MCP_BIN must name the built tarveldrive-mcp program');

// A temporary folder holding a drive root with one cloud folder, and a home.
export function makeDrive() {
  const base = mkdtempSync(join(tmpdir(), 'td-mcp-node-'));
  const root = join(base, 'drive');
  const home = join(base, 'home');
  mkdirSync(join(root, 'gdrive'), { recursive: true });
  mkdirSync(home, { recursive: true });
  return { base, root, home, cleanup: () => rmSync(base, { recursive: true, force: true }) };
}

// The environment the program gets: a private home, and the sanitizer settings.
export function serverEnv(home, extra = {}) {
  const env = { HOME: home, PATH: process.env.PATH ?? '/usr/bin:/bin' };
  for (const key of ['ASAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (process.env[key] !== undefined) env[key] = process.env[key];
  }
  return { ...env, ...extra };
}

// Connects the official client. `negotiated` receives the protocol version the
// client settled on; `stderr()` is everything the server wrote there.
export async function connect({ args = [], home, env = {}, cwd } = {}) {
  const transport = new StdioClientTransport({
    command: serverPath,
    args,
    env: serverEnv(home, env),
    cwd,
    stderr: 'pipe',
  });
  const session = { negotiated: undefined, errText: '' };
  transport.setProtocolVersion = (version) => {
    session.negotiated = version;
  };
  transport.stderr?.on('data', (chunk) => {
    session.errText += chunk.toString();
  });
  const client = new Client({ name: 'tarveldrive-tests', version: '1.0.0' });
  await client.connect(transport);
  session.client = client;
  session.stderr = () => session.errText;
  session.close = () => client.close();
  return session;
}

// Sends raw bytes as the program's whole input and collects its reply lines,
// standard error and exit code.
export function rawSession(input, { args = [], home, env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(serverPath, args, { env: serverEnv(home, env), stdio: ['pipe', 'pipe', 'pipe'] });
    const out = [];
    const err = [];
    child.stdout.on('data', (c) => out.push(c));
    child.stderr.on('data', (c) => err.push(c));
    child.on('error', reject);
    child.on('close', (code) => {
      const text = Buffer.concat(out).toString('utf8');
      const lines = text === '' ? [] : text.replace(/\n$/, '').split('\n');
      resolve({ code, text, lines, replies: lines.map((l) => JSON.parse(l)), stderr: Buffer.concat(err).toString() });
    });
    child.stdin.end(input);
  });
}

// The single text of a tool result.
export function textOf(result) {
  assertOneText(result);
  return result.content[0].text;
}

function assertOneText(result) {
  if (result.content.length !== 1 || result.content[0].type !== 'text') {
    throw new Error(`expected one text block, got ${JSON.stringify(result)}`);
  }
}
