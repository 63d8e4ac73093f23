// The protocol as the official client sees it: the handshake, the catalogue,
// ping, and the mount test that guards every tool when no root is given.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { McpError } from '@modelcontextprotocol/sdk/types.js';
import { connect, makeDrive, textOf } from './harness.mjs';
import { catalogue, instructions } from './catalogue.mjs';

const notMounted =
  "Tarvel Drive isn't mounted, so nothing was read or saved. Open Tarvel Drive and turn the drive on (settings › general), then try again.";

describe('handshake and catalogue', () => {
  let drive;
  let session;
  before(async () => {
    drive = makeDrive();
    session = await connect({ args: ['--root', drive.root], home: drive.home });
  });
  after(async () => {
    await session.close();
    drive.cleanup();
  });

  it('negotiates its protocol version and introduces itself', () => {
    assert.equal(session.negotiated, '2025-06-18');
    assert.deepEqual(session.client.getServerVersion(), { name: 'tarveldrive', version: '1.2.1' });
    assert.deepEqual(session.client.getServerCapabilities(), { tools: {} });
    assert.equal(session.client.getInstructions(), instructions);
  });

  it('lists the thirteen tools with their exact schemas, in order', async () => {
    const { tools } = await session.client.listTools();
    assert.deepEqual(
      tools.map((t) => t.name),
      catalogue.map((t) => t.name),
    );
    assert.deepEqual(tools, catalogue);
    // The same answer every time.
    assert.deepEqual((await session.client.listTools()).tools, tools);
  });

  it('answers ping', async () => {
    assert.deepEqual(await session.client.ping(), {});
  });

  it('refuses an unknown tool as a protocol error, names compared exactly', async () => {
    await assert.rejects(session.client.callTool({ name: 'List', arguments: {} }), (error) => {
      assert.ok(error instanceof McpError);
      assert.equal(error.code, -32602);
      assert.match(error.message, /Unknown tool: "List"/);
      return true;
    });
  });

  it('writes nothing to standard error', () => {
    assert.equal(session.stderr(), '');
  });
});

describe('the default root must be the mounted drive', () => {
  let drive;
  before(() => {
    drive = makeDrive();
    // An ordinary folder where the drive would be mounted.
    mkdirSync(join(drive.home, 'Tarvel Drive', 'gdrive'), { recursive: true });
    writeFileSync(join(drive.home, 'Tarvel Drive', 'gdrive', 'a.txt'), 'a');
  });
  after(() => drive.cleanup());

  for (const [label, env] of [
    ['without TD_ROOT', {}],
    ['with an empty TD_ROOT', { TD_ROOT: '' }],
  ]) {
    it(`refuses every tool ${label}, and never serves the working folder`, async () => {
      // The working folder holds a drive-like tree; an empty TD_ROOT must not pick it.
      const session = await connect({ home: drive.home, env, cwd: drive.root });
      try {
        assert.equal(session.negotiated, '2025-06-18');
        assert.deepEqual(await session.client.ping(), {});
        for (const name of ['list', 'read', 'save', 'keep_local', 'no_such_tool']) {
          const result = await session.client.callTool({ name, arguments: { path: 'gdrive/a.txt', text: 'x' } });
          assert.equal(result.isError, true);
          assert.equal(textOf(result), notMounted);
        }
      } finally {
        await session.close();
      }
    });
  }

  it('serves a folder named by TD_ROOT without a mount test', async () => {
    const session = await connect({ home: drive.home, env: { TD_ROOT: drive.root } });
    try {
      const result = await session.client.callTool({ name: 'list', arguments: {} });
      assert.equal(result.isError, undefined);
      assert.deepEqual(JSON.parse(textOf(result)).entries.map((e) => e.name), ['gdrive']);
    } finally {
      await session.close();
    }
  });
});
