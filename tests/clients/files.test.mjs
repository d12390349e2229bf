// A database of several files and the server's own files, as each client sees them: the
// files create-files writes attached from the guarded sp_attach_db and from CREATE DATABASE
// ... FOR ATTACH, listed by sys.master_files and DBCC CHECKPRIMARYFILE; the file questions
// (several in one batch), a folder's listing, the default folders, and a Windows drive.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, renameSync } from 'node:fs';
import path from 'node:path';
import { DevServer, executable } from './lib/devserver.mjs';
import { connect, selectedClients, tediousMissing } from './lib/clients.mjs';

// The values as text, whatever type the client gives them (tedious: numbers and booleans).
function text(set) {
  return set.rows.map((row) => row.map((v) => (v === true ? '1' : v === false ? '0' : String(v))));
}

for (const client of selectedClients()) {
  describe(`${client}: database files and the server's files`, { skip: await tediousMissing(client) }, () => {
    let server;
    let c;
    let drive;
    before(async () => {
      server = new DevServer();
      drive = path.join(server.root, 'drive-d');
      mkdirSync(path.join(drive, 'Data'), { recursive: true });
      server.extraArgs = ['--windows-drive', `D=${drive}`];
      await server.launch();
      c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assert.equal(c.ok, true);
    });
    after(async () => {
      await c?.close();
      await server?.dispose();
    });

    test('two data files and two logs: attached by the guarded batch, listed whole, moved and attached again', async () => {
      const dir = path.join(server.filesDir, 'four');
      execFileSync(executable, ['create-files', 'Four', dir, '--data-files', '2', '--log-files', '2']);
      const files = ['Four.mdf', 'Four_2.ndf', 'Four_log.ldf', 'Four_log_2.ldf'].map((f) => path.join(dir, f));
      const check = await c.run(`DBCC CHECKPRIMARYFILE(N'${files[0]}', 3)`);
      assert.deepEqual(check.sets[0].columns, ['status', 'fileid', 'name', 'filename']);
      assert.deepEqual(text(check.sets[0]), [
        ['2', '1', 'Four', files[0]], ['66', '2', 'Four_log', files[2]],
        ['2', '3', 'Four_2', files[1]], ['66', '4', 'Four_log_2', files[3]]]);

      const attach = `If Not(exists(Select name from sysdatabases where name=N'Four')) EXEC sp_attach_db @dbname = N'Four',${files.map((f, i) => `@filename${i + 1} = N'${f}'`).join(',')}`;
      assert.equal((await c.run(attach)).failed, false);
      const listed = await c.run("select name, type, physical_name from sys.master_files where database_id = db_id(N'Four') order by file_id");
      assert.deepEqual(text(listed.sets[0]), [
        ['Four', '0', files[0]], ['Four_log', '1', files[2]], ['Four_2', '0', files[1]], ['Four_log_2', '1', files[3]]]);
      assert.equal((await c.run("EXEC sp_detach_db N'Four'")).failed, false);

      const moved = path.join(server.filesDir, 'moved');
      renameSync(dir, moved);
      const at = (f) => path.join(moved, path.basename(f));
      const create = `If Not(exists(Select name from sysdatabases where name=N'Four')) CREATE DATABASE [Four] ON (FILENAME = '${at(files[0])}'), (FILENAME = '${at(files[1])}') LOG ON (FILENAME = '${at(files[2])}'), (FILENAME = '${at(files[3])}') FOR ATTACH`;
      assert.equal((await c.run(create)).failed, false);
      const again = await c.run("select physical_name from sys.master_files where database_id = db_id(N'Four') order by file_id");
      assert.deepEqual(text(again.sets[0]).map((r) => r[0]), [files[0], files[2], files[1], files[3]].map(at));
    });

    test('the file questions: several in one batch, a listing, the default folders', async () => {
      const paths = [path.join(server.dataDir, 'master.mdf'), server.dataDir, path.join(server.dataDir, 'none.mdf')];
      const batch = paths.map((p) => `select file_exists, file_is_a_directory, parent_directory_exists from sys.dm_os_file_exists(N'${p}')`).join('; ');
      const r = await c.run(batch);
      assert.deepEqual(r.sets.map(text), [[['1', '0', '1']], [['0', '1', '1']], [['0', '0', '1']]]);
      const xp = await c.run(`EXEC master.dbo.xp_fileexist N'${paths[0]}'`);
      assert.deepEqual(xp.sets[0].columns, ['File Exists', 'File is a Directory', 'Parent Directory Exists']);
      assert.deepEqual(text(xp.sets[0]), [['1', '0', '1']]);

      const listing = await c.run(`select file_or_directory_name, is_directory from sys.dm_os_enumerate_filesystem(N'${server.dataDir}', N'm*.mdf')`);
      assert.deepEqual(text(listing.sets[0]), [['master.mdf', '0'], ['model.mdf', '0']]);
      const tree = await c.run(`EXEC master.sys.xp_dirtree N'${server.root}', 1, 1`);
      assert.deepEqual(tree.sets[0].columns, ['subdirectory', 'depth', 'file']);
      assert.ok(text(tree.sets[0]).some((row) => row[0] === 'data' && row[1] === '1' && row[2] === '0'));
    });

    test('a Windows drive: D:\\ paths in any case, reported as D:\\, drives and default folders', async () => {
      execFileSync(executable, ['create-files', 'Win', path.join(drive, 'Data')]);
      const r = await c.run("select file_exists from sys.dm_os_file_exists(N'd:\\DATA\\win.MDF'); select file_exists from sys.dm_os_file_exists(N'D:\\..\\..\\etc\\passwd')");
      assert.deepEqual(r.sets.map(text), [[['1']], [['0']]]);
      assert.equal((await c.run("EXEC sp_attach_db @dbname = N'Win',@filename1 = N'D:\\Data\\Win.mdf',@filename2 = N'd:\\data\\WIN_LOG.LDF'")).failed, false);
      const files = await c.run("select physical_name from sys.master_files where database_id = db_id(N'Win') order by file_id");
      assert.deepEqual(text(files.sets[0]), [['D:\\Data\\Win.mdf'], ['D:\\Data\\Win_log.ldf']]);
      const drives = await c.run('EXEC master.dbo.xp_fixeddrives');
      assert.deepEqual(drives.sets[0].columns, ['drive', 'MB free']);
      assert.deepEqual(text(drives.sets[0]).map((row) => row[0]), ['D']);
      const props = await c.run("select SERVERPROPERTY('InstanceDefaultDataPath'), SERVERPROPERTY('InstanceDefaultLogPath')");
      assert.equal(text(props.sets[0])[0].length, 2);
    });
  });
}
