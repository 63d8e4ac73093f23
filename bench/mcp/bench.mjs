// tarveldrive-mcp against the reference filesystem MCP server, both driven by
// the official MCP client in the same run over the same temporary folder:
// listing 10,000 files, reading a 4 MiB slice (and `cat` of the same bytes),
// and searching 200,000 files by name. Prints medians and ratios (reference
// time / our time: above 1 is faster; our reply size / the reference's).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const ours = process.env.TD_MCP_BIN;
if (!ours) throw new Error('TD_MCP_BIN must name the tarveldrive-mcp program');
const here = dirname(fileURLToPath(import.meta.url));
const reference = join(here, 'node_modules/@modelcontextprotocol/server-filesystem/dist/index.js');
const rounds = Number(process.env.MCP_BENCH_ROUNDS ?? 7);

const base = fs.realpathSync(fs.mkdtempSync(join(tmpdir(), 'td-mcp-bench-')));
const root = join(base, 'drive');
const cloud = join(root, 'gdrive');
fs.mkdirSync(join(cloud, 'list10k'), { recursive: true });
for (let i = 0; i < 10000; i++) fs.writeFileSync(join(cloud, 'list10k', `file-${String(i).padStart(5, '0')}.txt`), 'x'.repeat(i % 100));
const slice = 4 * 1024 * 1024;
fs.writeFileSync(join(cloud, 'big.txt'), Buffer.alloc(slice, 'abcdefghij\n'));
for (let d = 0; d < 200; d++) {
  const folder = join(cloud, 'tree', `d${String(d).padStart(3, '0')}`, 'inner');
  fs.mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 1000; i++) {
    const name = d % 40 === 0 && i === 500 ? `needle-${d}.txt` : `f${i}.txt`;
    fs.closeSync(fs.openSync(join(folder, name), 'w'));
  }
}

async function connect(command, args) {
  const transport = new StdioClientTransport({ command, args, env: { HOME: join(base, 'home'), PATH: process.env.PATH }, stderr: 'ignore' });
  const client = new Client({ name: 'bench', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Median time (ms) and reply size (bytes of the result as JSON) of a call.
async function measure(client, name, args, times = rounds) {
  const ms = [];
  let bytes = 0;
  for (let k = 0; k < times; k++) {
    const start = process.hrtime.bigint();
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
    ms.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (result.isError) throw new Error(`${name}: ${JSON.stringify(result).slice(0, 300)}`);
    bytes = Buffer.byteLength(JSON.stringify(result));
  }
  return { ms: median(ms), bytes };
}

function catTime() {
  const ms = [];
  for (let k = 0; k < rounds; k++) {
    const start = process.hrtime.bigint();
    const out = spawnSync('head', ['-c', String(slice), join(cloud, 'big.txt')], { maxBuffer: 2 * slice });
    ms.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (out.stdout.length !== slice) throw new Error('cat read short');
  }
  return median(ms);
}

const fmt = (n) => n.toFixed(1);
const line = (what, a, b, unit = 'ms') =>
  console.log(`${what.padEnd(44)} ours ${fmt(a.ms)} ${unit}, reference ${fmt(b.ms)} ${unit}: ${(b.ms / a.ms).toFixed(2)}x` +
    (a.bytes !== undefined && b.bytes !== undefined ? `; reply ${a.bytes} B vs ${b.bytes} B: ${(a.bytes / b.bytes).toFixed(2)}x the size` : ''));

try {
  const us = await connect(ours, ['--root', root]);
  const them = await connect(process.execPath, [reference, root]);

  const listUs = await measure(us, 'list', { path: 'gdrive/list10k' });
  const listThem = await measure(them, 'list_directory_with_sizes', { path: join(cloud, 'list10k') });
  const listBare = await measure(them, 'list_directory', { path: join(cloud, 'list10k') });
  line('list of 10,000 files (vs list_directory_with_sizes)', listUs, listThem);
  line('list of 10,000 files (vs list_directory)', listUs, listBare);

  const readUs = await measure(us, 'read', { path: 'gdrive/big.txt' });
  const readThem = await measure(them, 'read_text_file', { path: join(cloud, 'big.txt') });
  line('read of a 4 MiB slice (vs read_text_file)', readUs, readThem);
  line('read of a 4 MiB slice (vs head -c of it)', readUs, { ms: catTime() });

  const searchUs = await measure(us, 'search', { query: 'needle', path: 'gdrive/tree', limit: 1000 }, 3);
  // The reference takes over a minute a search: once is enough to compare.
  const searchThem = await measure(them, 'search_files', { path: join(cloud, 'tree'), pattern: '**/*needle*' }, 1);
  line('search of 200,000 files (vs search_files)', searchUs, searchThem);

  await us.close();
  await them.close();
} finally {
  spawnSync('rm', ['-rf', base]);
}
