// Every error a user of the tool can meet, as each client shows it: number, severity, state
// (where the client shows one) and text; and that a refused attach changes nothing.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tediousAvailable, tediousMissing } from './lib/clients.mjs';
import { assertFails, assertSucceeds, names } from './lib/expect.mjs';

const listQuery = 'select name,FileName from sysdatabases order by name';
const notFound = '2(The system cannot find the file specified.)';
const inUse = '32(The process cannot access the file because it is being used by another process.)';
const mismatch = 'One or more files do not match the primary file of the database. If you are attempting to attach a '
  + 'database, retry the operation with the correct files. If this is an existing database, the file may be '
  + 'corrupted and should be restored from a backup.';

const attachDb = (name, data, log) => `EXEC sp_attach_db @dbname = '${name}',@filename1 = '${data}',@filename2 = '${log}'`;
const attachOne = (name, data) => `EXEC sp_attach_single_file_db @dbname = '${name}',@physname = '${data}'`;
const cannotOpen = (proc, file, os, primary, name) => [
  { number: 5120, severity: 16, state: 101, proc, text: `Unable to open the physical file "${file}". Operating system error ${os.split('(')[0]}: "${os}".` },
  { number: 1832, severity: 16, state: 1, proc, text: `Cannot attach the file '${primary}' as database '${name}'.` },
];

// Each row: the batch (built from the scratch files f) and what the server answers.
const cases = [
  {
    name: '1801: the name is taken (names compare without case)',
    sql: (f) => attachDb('SALES', f.other.data, f.other.log),
    expect: () => [{ number: 1801, severity: 16, state: 3, proc: 'sp_attach_db', text: "Database 'SALES' already exists. Choose a different database name." }],
  },
  {
    name: '5120: the data file is missing',
    sql: (f) => attachDb('Missing', f.missing, f.other.log),
    expect: (f) => cannotOpen('sp_attach_db', f.missing, notFound, f.missing, 'Missing'),
  },
  {
    name: '5120: the single file is missing',
    sql: (f) => attachOne('Missing', f.missing),
    expect: (f) => cannotOpen('sp_attach_single_file_db', f.missing, notFound, f.missing, 'Missing'),
  },
  {
    name: '5120: the data file is used by an attached database',
    sql: (f) => attachOne('Copy', f.sales.data),
    expect: (f) => cannotOpen('sp_attach_single_file_db', f.sales.data, inUse, f.sales.data, 'Copy'),
  },
  {
    name: '5120: the log file is used by an attached database',
    sql: (f) => attachDb('Other', f.other.data, f.sales.log),
    expect: (f) => cannotOpen('sp_attach_db', f.sales.log, inUse, f.other.data, 'Other'),
  },
  {
    name: '5171: a file that is not a database file',
    sql: (f) => attachOne('Notes', f.notes),
    expect: (f) => [{ number: 5171, severity: 16, state: 1, proc: 'sp_attach_single_file_db', text: `${f.notes} is not a primary database file.` }],
  },
  {
    name: '5171: a log file given as the data file',
    sql: (f) => attachDb('Other', f.other.log, f.other.data),
    expect: (f) => [{ number: 5171, severity: 16, state: 1, proc: 'sp_attach_db', text: `${f.other.log} is not a primary database file.` }],
  },
  {
    name: '5173: the log belongs to another database',
    sql: (f) => attachDb('Other', f.other.data, f.lone.log),
    expect: () => [
      { number: 5173, severity: 16, state: 1, proc: 'sp_attach_db', text: mismatch },
      { number: 1813, severity: 16, state: 2, proc: 'sp_attach_db', text: "Could not open new database 'Other'. CREATE DATABASE is aborted." },
    ],
  },
  {
    name: '103: a name over 128 characters',
    sql: (f) => attachDb('N'.repeat(129), f.other.data, f.other.log),
    expect: () => [{ number: 103, severity: 15, state: 4, proc: 'sp_attach_db', text: `The identifier that starts with '${'N'.repeat(128)}' is too long. Maximum length is 128.` }],
  },
  {
    name: '15010: detaching a database that does not exist',
    sql: () => "EXEC sp_detach_db 'Nowhere'",
    expect: () => [{ number: 15010, severity: 16, state: 1, proc: 'sp_detach_db', text: "The database 'Nowhere' does not exist. Supply a valid database name. To see available databases, use sys.databases." }],
  },
  {
    name: '7940: detaching master',
    sql: () => "EXEC sp_detach_db 'master'",
    expect: () => [{ number: 7940, severity: 16, state: 1, proc: 'sp_detach_db', text: 'System databases master, model, msdb, and tempdb cannot be detached.' }],
  },
  {
    name: '7940: detaching tempdb named in other case',
    sql: () => "EXEC sp_detach_db @dbname = 'TempDB'",
    expect: () => [{ number: 7940, severity: 16, state: 1, proc: 'sp_detach_db', text: 'System databases master, model, msdb, and tempdb cannot be detached.' }],
  },
  {
    name: '2812: an unknown procedure',
    sql: (f) => `EXEC sp_attach_dbx @dbname = 'Other',@filename1 = '${f.other.data}'`,
    expect: () => [{ number: 2812, severity: 16, state: 62, proc: '', text: "Could not find stored procedure 'sp_attach_dbx'." }],
  },
  {
    name: '208: an unknown table',
    sql: () => 'select name,FileName from sys.tables order by name',
    expect: () => [{ number: 208, severity: 16, state: 1, proc: '', text: "Invalid object name 'sys.tables'." }],
  },
  {
    name: '208: sysdatabases of a database that does not exist',
    sql: () => 'select name,FileName from Nowhere..sysdatabases',
    expect: () => [{ number: 208, severity: 16, state: 1, proc: '', text: "Invalid object name 'Nowhere..sysdatabases'." }],
  },
  {
    name: '102: a syntax error',
    sql: () => "EXEC sp_detach_db 'Sales' 'Other'",
    expect: () => [{ number: 102, severity: 15, state: 1, proc: '', text: "Incorrect syntax near 'Other'." }],
  },
];

for (const client of selectedClients()) {
  describe(`${client}: errors`, { skip: await tediousMissing(client) }, () => {
    let server;
    let c;
    let files;
    let before_;
    before(async () => {
      server = await DevServer.start();
      files = {
        sales: server.createFiles('Sales'),
        other: server.createFiles('Other'),
        lone: server.createFiles('Lone'),
        missing: path.join(server.filesDir, 'Missing.mdf'),
        notes: path.join(server.filesDir, 'notes.txt'),
      };
      writeFileSync(files.notes, 'not a database\n'.repeat(200));
      c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assertSucceeds(client, await c.run(attachDb('Sales', files.sales.data, files.sales.log)));
      before_ = await c.run(listQuery);
    });
    after(async () => {
      await c?.close();
      await server?.dispose();
    });

    for (const row of cases) {
      test(row.name, async () => {
        const r = await c.run(row.sql(files));
        assertFails(client, r, row.expect(files));
        const isProc = row.expect(files)[0].proc !== '';
        if (isProc && r.returnStatus !== undefined) assert.equal(r.returnStatus, 1);
        // Nothing changed, and the session still works.
        assert.deepEqual((await c.run(listQuery)).sets, before_.sets);
      });
    }

    test('3703: detaching a database another session uses', async () => {
      const holder = await connect(client, { port: server.port });
      await holder.run('use Sales');
      const r = await c.run("EXEC sp_detach_db 'Sales'");
      assertFails(client, r, [{ number: 3703, severity: 16, state: 2, proc: 'sp_detach_db', text: "Cannot detach the database 'Sales' because it is currently in use." }]);
      assert.ok(names(await c.run(listQuery)).includes('Sales'));
      // Once that session leaves it, the detach goes through.
      await holder.run('use master');
      assertSucceeds(client, await c.run("EXEC sp_detach_db 'Sales'"));
      assert.ok(!names(await c.run(listQuery)).includes('Sales'));
      await holder.close();
    });
  });
}
