// The wire itself, line by line: what the official client never sends.
// Each case is a line of input and the one reply it must get (or none).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { join } from 'node:path';
import { makeDrive, rawSession } from './harness.mjs';
import { catalogue } from './catalogue.mjs';

const error = (id, code, message) => ({ jsonrpc: '2.0', id, error: { code, message } });
const result = (id, value) => ({ jsonrpc: '2.0', id, result: value });
const parseError = error(null, -32700, 'Parse error');
const invalid = error(null, -32600, 'Invalid Request');
const text = (id, t) => result(id, { content: [{ type: 'text', text: t }] });

let drive;
before(() => {
  drive = makeDrive();
});
after(() => drive.cleanup());

const run = (input) => rawSession(input, { args: ['--root', drive.root], home: drive.home });

describe('framing', () => {
  it('answers each line with exactly one reply, or none for a notification', async () => {
    fs.writeFileSync(join(drive.root, 'gdrive', 'doomed.txt'), 'x');
    const cases = [
      ['{}', error(null, -32600, 'Invalid Request')],
      ['{"id": 7, "method": 5}', error(7, -32600, 'Invalid Request')],
      ['{"method": 5}', error(null, -32600, 'Invalid Request')], // sent even without an id
      // JSON that is no request object is one invalid request, a batch included.
      ['[]', invalid],
      ['[{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}]', invalid],
      ['5', invalid],
      ['null', invalid],
      ['"ping"', invalid],
      // A line that begins with a NUL still gets its one reply.
      ['\u0000{"id":1,"method":"ping"}', parseError],
      ['\u0000', parseError],
      ['{"jsonrpc":"2.0","id":1,"method":"ping"', parseError],
      ['{"id":1,"method":"ping"} trailing', parseError],
      ['not json at all', parseError],
      ['{"id":1,"method":"resources/list"}', error(1, -32601, 'Method not found: resources/list')],
      ['{"id":2,"method":"prompts/list"}', error(2, -32601, 'Method not found: prompts/list')],
      ['{"id":3,"method":"Ping"}', error(3, -32601, 'Method not found: Ping')],
      ['{"jsonrpc":"2.0","method":"notifications/initialized"}', null],
      ['{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}', null],
      ['{"jsonrpc":"2.0","id":9,"method":"notifications/initialized"}', result(9, {})],
      ['{"jsonrpc":"2.0","method":"no/such/method"}', null],
      ['{"jsonrpc":"2.0","method":"ping"}', null],
      ['{"id":null,"method":"ping"}', result(null, {})],
      ['{"id":"a1","method":"ping"}', result('a1', {})],
      ['{"id":3,"method":"ping","params":[1,2]}', result(3, {})],
      ['{"id":{"nested":[1,"x"]},"method":"ping"}', result({ nested: [1, 'x'] }, {})],
      ['{"id":1.5,"method":"ping"}', result(1.5, {})],
      ['{"id":4,"method":"tools/call","params":{"name":5}}', error(4, -32602, 'Missing tool name')],
      ['{"id":5,"method":"tools/call"}', error(5, -32602, 'Missing tool name')],
      ['{"id":6,"method":"tools/call","params":{"name":"nope"}}', error(6, -32602, 'Unknown tool: "nope"')],
      // The unknown name is quoted whole, a NUL in it escaped.
      ['{"id":11,"method":"tools/call","params":{"name":"no\\u0000pe"}}', error(11, -32602, 'Unknown tool: "no\\u0000pe"')],
      // A tool sent as a notification (no id) does nothing: nobody asked for its outcome.
      ['{"jsonrpc":"2.0","method":"tools/call","params":{"name":"delete","arguments":{"path":"gdrive/doomed.txt"}}}', null],
      // A number no double holds answers the request, under its id, as an invalid parameter.
      [
        '{"jsonrpc":"2.0","id":12,"method":"tools/call","params":{"name":"read","arguments":{"path":"gdrive/doomed.txt","offset":1e999}}}',
        error(12, -32602, 'Invalid params: a number is too large'),
      ],
      ['{"jsonrpc":"2.0","method":"tools/call","params":{"name":"read","arguments":{"offset":-1e999}}}', null],
      // Arguments that aren't an object are refused, never taken as none.
      [
        '{"id":7,"method":"tools/call","params":{"name":"info","arguments":["gdrive"]}}',
        error(7, -32602, 'Invalid params: arguments must be an object'),
      ],
      [
        '{"id":10,"method":"tools/call","params":{"name":"delete","arguments":[1]}}',
        error(10, -32602, 'Invalid params: arguments must be an object'),
      ],
      ['   \t  ', null],
      ['', null],
      ['\u00a0\u3000', null],
      ['{"id":8,"method":"ping"}\r', result(8, {})],
    ];
    const input = cases.map(([line]) => line + '\n').join('');
    const out = await run(input);
    assert.equal(out.code, 0);
    assert.equal(out.stderr, '');
    // Tool calls are answered as they finish, the rest at once: the replies
    // may come in another order than the lines.
    const canonical = (v) =>
      v && typeof v === 'object' && !Array.isArray(v)
        ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonical(v[k])]))
        : v;
    const key = (reply) => JSON.stringify(canonical(reply));
    const expected = cases.filter(([, reply]) => reply !== null).map(([, reply]) => key(reply));
    assert.deepEqual(out.replies.map(key).sort(), expected.sort());
    for (const got of out.replies) {
      assert.deepEqual(Object.keys(got).sort(), ['id', 'jsonrpc', 'error' in got ? 'error' : 'result'].sort());
    }
    assert.ok(fs.existsSync(join(drive.root, 'gdrive', 'doomed.txt')));
  });

  it('gives ids back exactly as they were sent', async () => {
    const ids = ['1.0', '1e2', '-0', '100000000000000000000000000001', '1.50', '"a\\u0041"', '1e999'];
    const out = await run(ids.map((id) => `{"jsonrpc":"2.0","id":${id},"method":"ping"}\n`).join(''));
    assert.deepEqual(
      out.lines,
      ids.map((id) =>
        id === '1e999'
          ? `{"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"Invalid params: a number is too large"}}`
          : `{"jsonrpc":"2.0","id":${id === '"a\\u0041"' ? '"aA"' : id},"result":{}}`,
      ),
    );
  });

  it('lists the catalogue on the wire exactly', async () => {
    const versions = ['1999-01-01', '2024-11-05', '2025-03-26', '2025-06-18', '2099-01-01'];
    const out = await run(
      '{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n' +
        versions.map((v, k) => `{"id":${k + 2},"method":"initialize","params":{"protocolVersion":"${v}"}}\n`).join('') +
        '{"id":9,"method":"initialize"}\n',
    );
    assert.deepEqual(out.replies[0], result(1, { tools: catalogue }));
    // The client's version when the server speaks it, else the server's newest.
    assert.deepEqual(
      out.replies.slice(1).map((r) => r.result.protocolVersion),
      ['2025-06-18', '2024-11-05', '2025-03-26', '2025-06-18', '2025-06-18', '2025-06-18'],
    );
  });

  it('keeps slashes unescaped and leaves success without isError', async () => {
    const out = await run('{"id":1,"method":"tools/call","params":{"name":"mkdir","arguments":{"path":"gdrive/a/b"}}}');
    assert.equal(out.code, 0); // the last line had no line feed and was still answered
    assert.equal(out.text, '{"jsonrpc":"2.0","id":1,"result":{"content":[{"text":"Created gdrive/a/b.","type":"text"}]}}\n');
  });

  it('takes very long lines in both directions', async () => {
    const big = 'x'.repeat(5 * 1024 * 1024);
    const save = JSON.stringify({ id: 1, method: 'tools/call', params: { name: 'save', arguments: { path: 'gdrive/big.txt', text: big } } });
    const read = JSON.stringify({ id: 2, method: 'tools/call', params: { name: 'read', arguments: { path: 'gdrive/big.txt' } } });
    const garbage = '{' + '"k":'.repeat(1024 * 1024);
    const deep = '['.repeat(100000);
    const deepID = `{"id":${'['.repeat(100000)}${']'.repeat(100000)},"method":"ping"}`;
    const nested = (n) => `{"id":${'['.repeat(n)}${']'.repeat(n)},"method":"ping"}`;
    const out = await run(
      `${save}\n${read}\n${garbage}\n${deep}\n{"id":3,"method":"ping"}\n${deepID}\n${nested(511)}\n${nested(512)}\n`,
    );
    assert.equal(out.code, 0);
    assert.equal(out.stderr, '');
    assert.equal(out.lines.length, 8);
    // The tool calls' replies come as they finish; the rest in their order.
    const tools = out.replies.filter((r) => r.id === 1 || r.id === 2);
    const rest = out.replies.filter((r) => r.id !== 1 && r.id !== 2);
    assert.deepEqual(tools[0], text(1, 'Saved 5242880 bytes to gdrive/big.txt. Tarveldrive will upload it.'));
    assert.equal(tools[1].result.content[0].text.length, 4 * 1024 * 1024 + '\n[tarveldrive: bytes 0-4194304 of 5242880; read more with offset]'.length);
    assert.deepEqual(rest[0], parseError);
    assert.deepEqual(rest[1], parseError);
    assert.deepEqual(rest[2], result(3, {}));
    // Nesting beyond what the platform's JSON readers take is unparsable, not fatal.
    assert.deepEqual(rest[3], parseError);
    assert.equal(rest[4].id.flat(Infinity).length, 0);
    assert.deepEqual(rest[5], parseError);
    assert.equal(fs.statSync(join(drive.root, 'gdrive', 'big.txt')).size, big.length);
  });

  it('refuses a line longer than it holds, unread, and goes on', async () => {
    const huge = '{"id":1,"method":"ping","params":{"x":"' + 'x'.repeat(65 * 1024 * 1024) + '"}}';
    const out = await run(`${huge}\n{"id":2,"method":"ping"}\n`);
    assert.deepEqual(out.replies, [invalid, result(2, {})]);
  });

  it('repairs bytes that are not UTF-8 and still answers', async () => {
    const line = Buffer.concat([Buffer.from('{"id":1,"method":"pi'), Buffer.from([0xff, 0xc0]), Buffer.from('ng"}\n')]);
    const lone = Buffer.concat([Buffer.from([0xfe]), Buffer.from('\n')]);
    const out = await run(Buffer.concat([line, lone, Buffer.from('{"id":2,"method":"ping"}\n')]));
    assert.equal(out.code, 0);
    assert.deepEqual(out.replies, [error(1, -32601, 'Method not found: pi\ufffd\ufffdng'), parseError, result(2, {})]);
    assert.ok(Buffer.from(out.text).equals(Buffer.from(out.text, 'utf8')));
  });

  it('ends quietly with 0 when its input ends', async () => {
    const out = await run('');
    assert.deepEqual([out.code, out.text, out.stderr], [0, '', '']);
  });
});
