// What tools/list must answer, word for word: agents read these texts to
// choose a tool, so a changed letter is a changed product.
const path = { type: 'string', description: 'Path relative to the Tarveldrive root ("" or "/" = root)' };
const text = { type: 'string' };
const schema = (properties, required) => ({ type: 'object', properties, required });

export const catalogue = [
  { name: 'list', description: 'List a folder in Tarveldrive.', inputSchema: schema({ path }, []) },
  {
    name: 'read',
    description:
      'Read a file. Text comes back as text, binary as base64 with its MIME type. Use offset/length for byte ranges.',
    inputSchema: schema(
      {
        path,
        offset: { type: 'integer', minimum: 0 },
        length: { type: 'integer', minimum: 1, description: 'Max bytes (default and cap 4 MiB)' },
      },
      ['path'],
    ),
  },
  {
    name: 'search',
    description: 'Find files and folders whose name contains a substring (case-insensitive, recursive).',
    inputSchema: schema(
      { query: text, path, limit: { type: 'integer', minimum: 1, description: 'Default 50' } },
      ['query'],
    ),
  },
  {
    name: 'save',
    description: 'Write a file into Tarveldrive (uploaded and encrypted by Tarveldrive). Provide text or base64.',
    inputSchema: schema(
      {
        path,
        text,
        base64: text,
        overwrite: { type: 'boolean', description: 'Replace an existing file (default false)' },
      },
      ['path'],
    ),
  },
  {
    name: 'info',
    description:
      'Details of one item without following a symlink at the end of the path: kind (file, folder, link), size, permissions, modified time, and where a link points.',
    inputSchema: schema({ path }, ['path']),
  },
  {
    name: 'mkdir',
    description: 'Create a folder (and any missing parent folders).',
    inputSchema: schema({ path, mode: { type: 'string', description: 'Octal permissions, e.g. "700" (default 755)' } }, [
      'path',
    ]),
  },
  {
    name: 'move',
    description: 'Move or rename a file, folder or link (a link moves as a link).',
    inputSchema: schema(
      {
        from: path,
        to: path,
        overwrite: { type: 'boolean', description: 'Replace an existing item at `to` (default false)' },
      },
      ['from', 'to'],
    ),
  },
  {
    name: 'delete',
    description:
      "Delete a file, link or folder (with everything in it). A link is removed, never what it points to. It goes to the cloud's Tarvel Drive trash, kept 30 days (in a folder kept on this computer, to this computer's Trash).",
    inputSchema: schema({ path }, ['path']),
  },
  {
    name: 'link',
    description: "Create a symlink at `path` pointing to `target` (relative to the link's folder, or absolute).",
    inputSchema: schema({ path, target: text }, ['path', 'target']),
  },
  {
    name: 'chmod',
    description: "Set a file's or folder's permissions.",
    inputSchema: schema({ path, mode: { type: 'string', description: 'Octal permissions, e.g. "755" or "600"' } }, [
      'path',
      'mode',
    ]),
  },
  {
    name: 'touch',
    description: "Set a file's modification time (now, or an ISO 8601 time).",
    inputSchema: schema(
      { path, time: { type: 'string', description: 'ISO 8601, e.g. 2026-01-31T12:00:00Z (default now)' } },
      ['path'],
    ),
  },
  {
    name: 'keep_local',
    description:
      "Keep a folder on this computer only, never uploaded (node_modules, .venv, build output): what's in it moves to this computer's disk and the folder becomes a link to it, so installs run at local speed. A path that doesn't exist yet becomes an empty kept folder. Other computers see it empty and fill their own. Not for a cloud's own folder, an SFTP server or a link.",
    inputSchema: schema({ path }, ['path']),
  },
  {
    name: 'unkeep_local',
    description:
      "Undo keep_local: what's in the folder on this computer is copied back into the cloud (uploaded), then this computer's copy goes to the Trash.",
    inputSchema: schema({ path }, ['path']),
  },
];

export const instructions =
  "Files in the user's Tarvel Drive volume (a folder per cloud, decrypted locally). Paths are relative to the volume root. It behaves like a local disk: folders, moves, symlinks, permissions and times work as usual; deleted items go to the cloud's Tarvel Drive trash for 30 days. Hard links don't exist on a cloud. A folder that shouldn't upload (node_modules, .venv, build output) can be kept on this computer with keep_local.";
