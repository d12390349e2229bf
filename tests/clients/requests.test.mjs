// What drivers send beyond plain batches, through each client's ordinary API: the session
// set-up batches drivers run after login, typed columns, USE and the login's initial
// database, the catalog views tools read; tedious' execSql / callProcedure / prepare /
// transactions (remote procedure calls and transaction-manager requests), and FreeTDS ODBC's
// prepared statements and manual commit. A request the server does not hold gets SQL Server's
// error and the connection goes on.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tedious, tediousAvailable, tediousMissing } from './lib/clients.mjs';
import { assertFails, names } from './lib/expect.mjs';

// Values as text, whatever type the client decoded them to (tedious: numbers, booleans).
function texts(result, set = 0, client = '') {
  return result.sets[set].rows.map((row) => row.map((v) => (v === null || (client === 'tsql' && v === 'NULL') ? null : typeof v === 'boolean' ? (v ? '1' : '0') : String(v))));
}

// The session set-up a widely used driver runs right after login.
const driverSetUp =
  'SELECT @@MAX_PRECISION; SET TRANSACTION ISOLATION LEVEL READ COMMITTED; SET IMPLICIT_TRANSACTIONS OFF; ' +
  'SET QUOTED_IDENTIFIER ON; SET TEXTSIZE 2147483647';

for (const client of selectedClients()) {
  describe(`${client}: requests`, { skip: await tediousMissing(client) }, () => {
    let server;
    let c;
    before(async () => {
      server = await DevServer.start();
      c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
      assert.equal(c.ok, true, JSON.stringify(c.messages));
    });
    after(async () => {
      await c?.close();
      await server?.dispose();
    });

    test('a driver\'s session set-up runs, and SET options stay with the session', async () => {
      const r = await c.run(driverSetUp);
      assert.equal(r.failed, false, JSON.stringify(r.messages));
      assert.deepEqual(texts(r), [['38']]);
      const set = await c.run('set textsize 1000; set datefirst 1; set lock_timeout -1');
      assert.deepEqual([set.failed, set.sets.length], [false, 0], JSON.stringify(set.messages));
      assert.deepEqual(texts(await c.run('select @@textsize, @@datefirst, @@lock_timeout, @@language')),
        [['1000', '1', '-1', 'us_english']]);
      const other = await connect(client, { port: server.port, user: 'demo' });
      try {
        assert.deepEqual(texts(await other.run('select @@datefirst')), [['7']], 'another session keeps its own');
      } finally {
        await other.close();
      }
    });

    test('several result sets in one batch; the @@ functions and server properties', async () => {
      // FreeTDS ODBC cannot read an int-based sql_variant as text (it reports truncation forever),
      // so EngineEdition is asked of the other clients only.
      const engineEdition = client === 'odbc' ? "'3'" : "serverproperty('EngineEdition')";
      const r = await c.run(`select @@trancount as t; select ${engineEdition} as e, ` +
        "serverproperty('ProductVersion') as v, serverproperty('InstanceName') as i, databasepropertyex('master','Status') as s, " +
        "db_id() as d, suser_sname() as who, user_name() as u, @@servicename as sn");
      assert.equal(r.failed, false, JSON.stringify(r.messages));
      assert.equal(r.sets.length, 2);
      assert.deepEqual(texts(r, 0), [['0']]);
      assert.deepEqual(texts(r, 1, client), [['3', '16.0.1000.6', null, 'ONLINE', '1', 'sa', 'dbo', 'MSSQLSERVER']]);
    });

    test('USE changes the database; an unknown one is 911 and the session goes on', async () => {
      assert.deepEqual(names(await c.run('use msdb; select db_name()')), ['msdb']);
      assertFails(client, await c.run('use NoSuchDb'), [{ number: 911, severity: 16, state: 1, text: "Database 'NoSuchDb' does not exist. Make sure that the name is entered correctly." }]);
      assert.deepEqual(names(await c.run('select db_name()')), ['msdb']);
      await c.run('use master');
    });

    test('sys.databases and sys.master_files list databases and their files', async () => {
      const dbs = await c.run('select name, database_id, state_desc from sys.databases order by database_id');
      assert.deepEqual(texts(dbs), [['master', '1', 'ONLINE'], ['tempdb', '2', 'ONLINE'], ['model', '3', 'ONLINE'], ['msdb', '4', 'ONLINE']]);
      const files = await c.run('select file_id, type_desc, name from sys.master_files where database_id = 4 order by file_id');
      assert.deepEqual(texts(files), [['1', 'ROWS', 'MSDBData'], ['2', 'LOG', 'MSDBLog']]);
    });

    test('what the subset does not hold gets SQL Server\'s error and the session goes on', async () => {
      assertFails(client, await c.run('select name from sys.tables'), [{ number: 208, severity: 16, state: 1, text: "Invalid object name 'sys.tables'." }]);
      assertFails(client, await c.run('set no_such_option on'), [{ number: 195, severity: 15, state: 1, text: "'NO_SUCH_OPTION' is not a recognized SET option." }]);
      assertFails(client, await c.run('commit'), [{ number: 3902, severity: 16, state: 1, text: 'The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.' }]);
      assert.deepEqual(names(await c.run('select db_name()')), ['master']);
    });

    if (client !== 'tsql') {
      test('the login\'s initial database', async () => {
        const inMsdb = await connect(client, { port: server.port, user: 'demo', database: 'msdb' });
        assert.equal(inMsdb.ok, true, JSON.stringify(inMsdb.messages));
        assert.deepEqual(names(await inMsdb.run('select db_name()')), ['msdb']);
        await inMsdb.close();
        const nowhere = await connect(client, { port: server.port, user: 'demo', database: 'NoSuchDb' });
        assert.equal(nowhere.ok, false);
        const refusal = nowhere.messages.find((m) => m.number === 4060);
        assert.equal(refusal?.text, 'Cannot open database "NoSuchDb" requested by the login. The login failed.', JSON.stringify(nowhere.messages));
        assert.ok(nowhere.messages.some((m) => m.number === 18456));
      });
    }

    if (client === 'odbc') {
      test('prepared statements with bound parameters of each type, run twice', async () => {
        const r = await c.command('!prepared i,I,b,s|select ? as i, ? as big, ? as b, ? as s|2147483647,9007199254740991,1,Ωμέγa|~,-5,0,~');
        assert.equal(r.prepare, 'SQL_SUCCESS', JSON.stringify(r));
        assert.equal(r.executions.length, 2);
        for (const e of r.executions) assert.equal(e.failed, false, JSON.stringify(e.diag));
        assert.deepEqual(r.executions[0].results[0].rows, [['2147483647', '9007199254740991', '1', 'Ωμέγa']]);
        assert.deepEqual(r.executions[1].results[0].rows, [[null, '-5', '0', null]]);
        const lookup = await c.command('!prepared s|select name from sysdatabases where name = ?|MSDB|nothing');
        assert.deepEqual(lookup.executions.map((e) => e.results[0].rows), [[['msdb']], []]);
      });

      test('manual commit: the driver\'s transaction-manager requests', async () => {
        assert.equal((await c.command('!autocommit off')).rc, 'SQL_SUCCESS');
        assert.deepEqual(names(await c.run('select @@trancount')).map(String), ['1']);
        assert.equal((await c.command('!commit')).rc, 'SQL_SUCCESS');
        assert.equal((await c.command('!rollback')).rc, 'SQL_SUCCESS');
        assert.equal((await c.command('!autocommit on')).rc, 'SQL_SUCCESS');
        assert.deepEqual(names(await c.run('select @@trancount')).map(String), ['0']);
      });
    }

    if (client === 'tedious') {
      const call = (makeRequest, how = 'execSql') => new Promise((resolve) => {
        const result = { rows: [], returnValues: {}, messages: [] };
        const request = makeRequest((err) => { result.error = err; resolve(result); });
        request.on('row', (columns) => result.rows.push(columns.map((col) => col.value)));
        request.on('columnMetadata', (columns) => { result.types = columns.map((col) => col.type.name); });
        request.on('returnValue', (name, value) => { result.returnValues[name] = value; });
        request.on('doneProc', (rowCount, more, status) => { if (status !== undefined) result.returnStatus = status; });
        c.connection[how](request);
        result.request = request;
      });

      test('execSql with parameters of each type', async () => {
        const { Request, TYPES } = tedious();
        const long = 'x'.repeat(5000);
        const longer = 'y'.repeat(9000);
        const r = await call((done) => {
          const q = new Request('select @i as i, @big as big, @b as b, @n as n, @v as v, @nmax as nmax, @vmax as vmax, @z as z', done);
          q.addParameter('i', TYPES.Int, -2147483648);
          q.addParameter('big', TYPES.BigInt, '9007199254740993');
          q.addParameter('b', TYPES.Bit, true);
          q.addParameter('n', TYPES.NVarChar, 'Ωμέγa');
          q.addParameter('v', TYPES.VarChar, 'plain');
          q.addParameter('nmax', TYPES.NVarChar, long, { length: Infinity });
          q.addParameter('vmax', TYPES.VarChar, longer, { length: Infinity });
          q.addParameter('z', TYPES.Int, null);
          return q;
        });
        assert.equal(r.error, undefined, String(r.error));
        assert.deepEqual(r.types, ['IntN', 'IntN', 'BitN', 'NVarChar', 'VarChar', 'NVarChar', 'VarChar', 'IntN']);
        assert.deepEqual(r.rows, [[-2147483648, '9007199254740993', true, 'Ωμέγa', 'plain', long, longer, null]]);
        assert.equal(r.returnStatus, 0);
      });

      test('a parameter in a WHERE, an output parameter, a typed column', async () => {
        const { Request, TYPES } = tedious();
        const r = await call((done) => {
          const q = new Request('set @out = @db; select name, dbid, crdate from sysdatabases where name = @db', done);
          q.addParameter('db', TYPES.NVarChar, 'MODEL');
          q.addOutputParameter('out', TYPES.NVarChar, null, { length: 128 });
          return q;
        });
        assert.equal(r.error, undefined, String(r.error));
        assert.deepEqual(r.rows.map((row) => row.slice(0, 2)), [['model', 3]]);
        assert.ok(r.rows[0][2] instanceof Date);
        assert.deepEqual(r.returnValues, { out: 'MODEL' });
      });

      test('callProcedure: the attach and detach procedures, and an unknown one', async () => {
        const { Request, TYPES } = tedious();
        const sales = server.createFiles('RpcSales');
        const single = server.createFiles('RpcSingle');
        const attach = await call((done) => {
          const q = new Request('sp_attach_db', done);
          q.addParameter('dbname', TYPES.NVarChar, 'RpcSales');
          q.addParameter('filename1', TYPES.NVarChar, sales.data);
          q.addParameter('filename2', TYPES.NVarChar, sales.log);
          return q;
        }, 'callProcedure');
        assert.equal(attach.error, undefined, String(attach.error));
        assert.equal(attach.returnStatus, 0);
        const again = await call((done) => {
          const q = new Request('sp_attach_single_file_db', done);
          q.addParameter('dbname', TYPES.VarChar, 'RpcSingle');
          q.addParameter('physname', TYPES.VarChar, single.data);
          return q;
        }, 'callProcedure');
        assert.equal(again.error, undefined, String(again.error));
        assert.deepEqual(names(await c.run("select name from sysdatabases where name = 'rpcsingle'")), ['RpcSingle']);
        for (const name of ['RpcSales', 'RpcSingle']) {
          const detach = await call((done) => {
            const q = new Request('sp_detach_db', done);
            q.addParameter('dbname', TYPES.NVarChar, name);
            return q;
          }, 'callProcedure');
          assert.equal(detach.error, undefined, String(detach.error));
          assert.equal(detach.returnStatus, 0);
        }
        const missing = await call((done) => {
          const q = new Request('sp_detach_db', done);
          q.addParameter('dbname', TYPES.NVarChar, 'RpcSales');
          return q;
        }, 'callProcedure');
        assert.equal(missing.error.number, 15010);
        assert.equal(missing.returnStatus, 1);
        const unknown = await call((done) => new Request('sp_no_such_procedure', done), 'callProcedure');
        assert.equal(unknown.error.number, 2812);
        assert.equal(unknown.error.message, "Could not find stored procedure 'sp_no_such_procedure'.");
        assert.deepEqual(names(await c.run('select db_name()')), ['master'], 'the connection goes on');
      });

      test('prepare, execute twice, unprepare', async () => {
        const { Request, TYPES } = tedious();
        const q = new Request('select name from sysdatabases where dbid = @id', () => {});
        q.addParameter('id', TYPES.Int);
        await new Promise((resolve, reject) => {
          q.once('prepared', resolve);
          q.once('error', reject);
          c.connection.prepare(q);
        });
        assert.equal(typeof q.handle, 'number');
        for (const [id, expected] of [[1, 'master'], [4, 'msdb']]) {
          const rows = [];
          await new Promise((resolve, reject) => {
            q.userCallback = (err) => (err ? reject(err) : resolve());
            q.callback = q.userCallback;
            q.on('row', (columns) => rows.push(columns[0].value));
            c.connection.execute(q, { id });
          });
          q.removeAllListeners('row');
          assert.deepEqual(rows, [expected]);
        }
        await new Promise((resolve, reject) => {
          q.callback = (err) => (err ? reject(err) : resolve());
          c.connection.unprepare(q);
        });
      });

      test('beginTransaction / commitTransaction / rollbackTransaction', async () => {
        const tx = (what) => new Promise((resolve, reject) => c.connection[what]((err) => (err ? reject(err) : resolve())));
        await tx('beginTransaction');
        assert.deepEqual(names(await c.run('select @@trancount')).map(String), ['1']);
        const refused = await c.run("EXEC sp_detach_db 'msdb'");
        assert.equal(refused.failed, true);
        assert.equal(refused.messages[0].number, 226);
        await tx('commitTransaction');
        assert.deepEqual(names(await c.run('select @@trancount')).map(String), ['0']);
        await tx('beginTransaction');
        await tx('rollbackTransaction');
        assert.deepEqual(names(await c.run('select @@trancount')).map(String), ['0']);
      });

      // A BEGIN TRAN in a batch inside the driver's transaction: the driver's commit request
      // counts as COMMIT (only the outermost commits, so attach and detach stay refused), its
      // rollback request as ROLLBACK (every level, and detach is allowed again). Source: SQL
      // Server's documentation of @@TRANCOUNT, COMMIT and ROLLBACK TRANSACTION, and the batches
      // drivers send for these requests at TDS 7.1 ("IF @@TRANCOUNT > 0 COMMIT TRAN").
      test('commitTransaction and rollbackTransaction at a nesting depth of two', async () => {
        const tx = (what) => new Promise((resolve, reject) => c.connection[what]((err) => (err ? reject(err) : resolve())));
        const trancount = async () => names(await c.run('select @@trancount')).map(String);
        await tx('beginTransaction');
        assert.equal((await c.run('begin tran')).failed, false);
        assert.deepEqual(await trancount(), ['2']);
        await tx('commitTransaction');
        assert.deepEqual(await trancount(), ['1']);
        const refused = await c.run("EXEC sp_detach_db 'msdb'");
        assert.equal(refused.messages[0]?.number, 226);
        assert.equal((await c.run('begin tran')).failed, false);
        await tx('rollbackTransaction');
        assert.deepEqual(await trancount(), ['0']);
        assert.equal(c.connection.inTransaction, false, 'tedious heard of the rollback');
        const sales = server.createFiles('DepthSales');
        const attached = await c.run(`EXEC sp_attach_db 'DepthSales', '${sales.data}', '${sales.log}'; EXEC sp_detach_db 'DepthSales'`);
        assert.equal(attached.failed, false, JSON.stringify(attached.messages));
      });

      // Names travel as B_VARBYTE: their length counts bytes of UCS-2.
      test('a named transaction, a savepoint and a rollback to it', async () => {
        const tx = (what, name) =>
          new Promise((resolve, reject) => c.connection[what]((err) => (err ? reject(err) : resolve()), name));
        await tx('beginTransaction', 'outer');
        await tx('saveTransaction', 'sp1');
        await tx('rollbackTransaction', 'sp1');
        assert.deepEqual(names(await c.run('select @@trancount')).map(String), ['1']);
        await tx('commitTransaction', 'outer');
        assert.deepEqual(names(await c.run('select @@trancount')).map(String), ['0']);
      });
    }
  });
}
