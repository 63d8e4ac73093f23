// What tools/list must answer, word for word: agents read these texts to
// choose a tool, so a changed letter is a changed product. Each tool carries a
// title and the hints clients act on: whether it only reads, may destroy or
// replace what exists, changes nothing more when called again, and reaches
// anything beyond the drive (none does).
const path = { type: 'string', description: 'Path relative to the Tarveldrive root ("" or "/" = root)' };
const described = (type, description) => ({ type, description });
const schema = (properties, required) => ({ type: 'object', properties, required });
const tool = (name, title, [readOnlyHint, destructiveHint, idempotentHint], description, inputSchema) => ({
  name,
  title,
  description,
  inputSchema,
  annotations: { title, readOnlyHint, destructiveHint, idempotentHint, openWorldHint: false },
});
const reads = [true, false, true];

export const catalogue = [
  tool(
    'list',
    'List folder',
    reads,
    'List a folder in Tarveldrive.',
    schema(
      {
        path,
        offset: { type: 'integer', minimum: 0, description: 'Entries to skip, to list a large folder in parts (default 0)' },
      },
      [],
    ),
  ),
  tool(
    'read',
    'Read file',
    reads,
    'Read a file. Text comes back as text, binary as base64 with its MIME type. Use offset/length for byte ranges.',
    schema(
      {
        path,
        offset: { type: 'integer', minimum: 0, description: 'First byte to read (default 0)' },
        length: { type: 'integer', minimum: 1, description: 'Max bytes (default and cap 4 MiB)' },
      },
      ['path'],
    ),
  ),
  tool(
    'search',
    'Search names',
    reads,
    'Find files and folders whose name contains a substring (case-insensitive, recursive).',
    schema(
      {
        query: described('string', 'Text to find in names (case-insensitive)'),
        path,
        limit: { type: 'integer', minimum: 1, description: 'Default 50' },
      },
      ['query'],
    ),
  ),
  tool(
    'save',
    'Save file',
    [false, true, true],
    'Write a file into Tarveldrive (uploaded and encrypted by Tarveldrive). Provide text or base64.',
    schema(
      {
        path,
        text: described('string', "The file's content as text"),
        base64: described('string', "The file's content as base64, for binary files (used when text is absent)"),
        overwrite: described('boolean', 'Replace an existing file (default false)'),
      },
      ['path'],
    ),
  ),
  tool(
    'info',
    'Item details',
    reads,
    'Details of one item without following a symlink at the end of the path: kind (file, folder, link), size, permissions, modified time, and where a link points.',
    schema({ path }, ['path']),
  ),
  tool(
    'mkdir',
    'Create folder',
    [false, false, true],
    'Create a folder (and any missing parent folders).',
    schema({ path, mode: described('string', 'Octal permissions, e.g. "700" (default 755)') }, ['path']),
  ),
  tool(
    'move',
    'Move or rename',
    [false, true, false],
    'Move or rename a file, folder or link (a link moves as a link).',
    schema(
      { from: path, to: path, overwrite: described('boolean', 'Replace an existing item at `to` (default false)') },
      ['from', 'to'],
    ),
  ),
  tool(
    'delete',
    'Delete',
    [false, true, true],
    "Delete a file, link or folder (with everything in it). A link is removed, never what it points to. It goes to the cloud's Tarvel Drive trash, kept 30 days (in a folder kept on this computer, to this computer's Trash).",
    schema({ path }, ['path']),
  ),
  tool(
    'link',
    'Create link',
    [false, false, true],
    "Create a symlink at `path` pointing to `target` (relative to the link's folder, or absolute).",
    schema(
      { path, target: described('string', "Where the link points: a path relative to the link's folder, or absolute") },
      ['path', 'target'],
    ),
  ),
  tool(
    'chmod',
    'Set permissions',
    [false, false, true],
    "Set a file's or folder's permissions.",
    schema({ path, mode: described('string', 'Octal permissions, e.g. "755" or "600"') }, ['path', 'mode']),
  ),
  tool(
    'touch',
    'Set time',
    [false, false, false],
    "Set a file's modification time (now, or an ISO 8601 time).",
    schema({ path, time: described('string', 'ISO 8601, e.g. 2026-01-31T12:00:00Z (default now)') }, ['path']),
  ),
  tool(
    'keep_local',
    'Keep folder on this computer',
    [false, true, true],
    "Keep a folder on this computer only, never uploaded (node_modules, .venv, build output): what's in it moves to this computer's disk and the folder becomes a link to it, so installs run at local speed. A path that doesn't exist yet becomes an empty kept folder. Other computers see it empty and fill their own. Not for a cloud's own folder, an SFTP server or a link.",
    schema({ path }, ['path']),
  ),
  tool(
    'unkeep_local',
    'Give kept folder back to the cloud',
    [false, true, true],
    "Undo keep_local: what's in the folder on this computer is copied back into the cloud (uploaded), then this computer's copy goes to the Trash.",
    schema({ path }, ['path']),
  ),
];
export const instructions =
  "Files in the user's Tarvel Drive volume (a folder per cloud, decrypted locally). Paths are relative to the volume root. It behaves like a local disk: folders, moves, symlinks, permissions and times work as usual; deleted items go to the cloud's Tarvel Drive trash for 30 days. Hard links don't exist on a cloud. A folder that shouldn't upload (node_modules, .venv, build output) can be kept on this computer with keep_local.";
