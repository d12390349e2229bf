// Parameters of every common type through tedious' ordinary API: execSql sends each as an RPC
// parameter (sp_executesql), reads it back as a typed column, and as an output parameter.
// The values sit at their types' edges (the last tick of a day, an offset that moves the date,
// a negative scaled number, a binary value longer than one packet). FreeTDS's tsql sends no
// parameters, and our ODBC probe binds only integers and text, so the other clients skip this file.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tedious, tediousMissing } from './lib/clients.mjs';

for (const client of selectedClients()) {
  const skip = client !== 'tedious' ? 'only tedious sends typed parameters through its API here' : await tediousMissing(client);
  describe(`${client}: parameters`, { skip }, () => {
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

    const run = (sql, add) => new Promise((resolve) => {
      const { Request } = tedious();
      const result = { rows: [], types: [], returnValues: {} };
      const request = new Request(sql, (err) => { result.error = err; resolve(result); });
      request.on('columnMetadata', (columns) => { result.types = columns.map((col) => col.type.name); });
      request.on('row', (columns) => result.rows.push(columns.map((col) => col.value)));
      request.on('returnValue', (name, value) => { result.returnValues[name] = value; });
      add(request);
      c.connection.execSql(request);
    });

    // Each row: name, tedious type, options, the value sent, the column type SQL Server
    // reports, and the value read back when it differs from the one sent.
    const cases = () => {
      const { TYPES } = tedious();
      const bytes = Buffer.alloc(9000, 0x5a);
      bytes[0] = 0;
      bytes[8999] = 0xff;
      return [
        ['f', TYPES.Float, {}, 1.5, 'FloatN'],
        ['r', TYPES.Real, {}, 0.5, 'FloatN'],
        ['d', TYPES.Decimal, { precision: 10, scale: 2 }, -12.34, 'DecimalN'],
        ['n', TYPES.Numeric, { precision: 20, scale: 3 }, 12345678901.125, 'NumericN'],
        ['m', TYPES.Money, {}, 922337203685.4775, 'MoneyN'],
        ['sm', TYPES.SmallMoney, {}, -1.5, 'MoneyN'],
        ['dt', TYPES.DateTime, {}, new Date(Date.UTC(2024, 1, 29, 13, 45, 30, 997)), 'DateTimeN'],
        ['sdt', TYPES.SmallDateTime, {}, new Date(Date.UTC(2079, 5, 6, 23, 59)), 'DateTimeN'],
        ['da', TYPES.Date, {}, new Date(Date.UTC(9999, 11, 31)), 'Date'],
        ['t', TYPES.Time, { scale: 3 }, new Date(Date.UTC(1970, 0, 1, 23, 59, 59, 999)), 'Time'],
        ['d2', TYPES.DateTime2, { scale: 3 }, new Date(Date.UTC(2024, 4, 1, 12, 0, 0, 123)), 'DateTime2'],
        ['o', TYPES.DateTimeOffset, { scale: 0 }, new Date(Date.UTC(2024, 3, 30, 22, 30)), 'DateTimeOffset'],
        ['g', TYPES.UniqueIdentifier, {}, '6F9619FF-8B86-D011-B42D-00C04FC964FF', 'UniqueIdentifier'],
        ['b', TYPES.VarBinary, { length: 10 }, Buffer.from([0, 0xff, 0x7f]), 'VarBinary'],
        ['bm', TYPES.VarBinary, { length: Infinity }, bytes, 'VarBinary'],
        ['bit', TYPES.Bit, {}, false, 'BitN'],
        ['nd', TYPES.Decimal, { precision: 5, scale: 1 }, null, 'DecimalN'],
        ['nt', TYPES.DateTime2, { scale: 7 }, null, 'DateTime2'],
      ];
    };

    test('each type as a parameter comes back as a column of its type', async () => {
      const rows = cases();
      const r = await run(`select ${rows.map(([name]) => `@${name} as ${name}`).join(', ')}`, (q) => {
        for (const [name, type, options, value] of rows) q.addParameter(name, type, value, options);
      });
      assert.equal(r.error, undefined, String(r.error));
      assert.deepEqual(r.types, rows.map((row) => row[4]));
      assert.equal(r.rows.length, 1);
      rows.forEach(([name, , , value], i) => assert.deepEqual(r.rows[0][i], value, name));
    });

    test('each type as an output parameter comes back with its value', async () => {
      const rows = cases();
      const r = await run(`select 1 as one`, (q) => {
        for (const [name, type, options, value] of rows) q.addOutputParameter(name, type, value, options);
      });
      assert.equal(r.error, undefined, String(r.error));
      for (const [name, , , value] of rows) assert.deepEqual(r.returnValues[name], value, name);
    });

    test('an output parameter set from another type converts as SQL Server converts it', async () => {
      const { TYPES } = tedious();
      const r = await run('set @d = @text; set @when = @text2; set @id = @g', (q) => {
        q.addParameter('text', TYPES.NVarChar, '-2.345');
        q.addParameter('text2', TYPES.NVarChar, '2024-05-01T10:20:30.9995');
        q.addParameter('g', TYPES.NVarChar, '6f9619ff-8b86-d011-b42d-00c04fc964ff');
        q.addOutputParameter('d', TYPES.Decimal, null, { precision: 4, scale: 2 });
        q.addOutputParameter('when', TYPES.DateTime, null);
        q.addOutputParameter('id', TYPES.UniqueIdentifier, null);
      });
      assert.equal(r.error, undefined, String(r.error));
      assert.deepEqual(r.returnValues, {
        d: -2.35, // rounded half away from zero
        when: new Date(Date.UTC(2024, 4, 1, 10, 20, 31, 0)), // datetime's 1/300 s ticks carry the second
        id: '6F9619FF-8B86-D011-B42D-00C04FC964FF',
      });
    });

    // At TDS 7.1 every date goes as datetime and the 7.3 date/time types do not exist; the
    // other types travel as they do at 7.4.
    test('at TDS 7.1 the types of that version come back as sent', async () => {
      const { Request, TYPES } = tedious();
      const old = await connect(client, { port: server.port, user: 'sa', password: server.saPassword, tdsVersion: '7_1' });
      try {
        const rows = cases().filter(([name]) => ['f', 'd', 'm', 'sm', 'dt', 'sdt', 'g', 'b', 'bit', 'nd'].includes(name));
        const r = await new Promise((resolve) => {
          const result = { rows: [], returnValues: {} };
          const q = new Request(`select ${rows.map(([name]) => `@${name} as ${name}`).join(', ')}`, (err) => { result.error = err; resolve(result); });
          q.on('row', (columns) => result.rows.push(columns.map((col) => col.value)));
          for (const [name, type, options, value] of rows) q.addParameter(name, type, value, options);
          q.addOutputParameter('out', TYPES.DateTime, new Date(Date.UTC(1753, 0, 1)));
          q.on('returnValue', (name, value) => { result.returnValues[name] = value; });
          old.connection.execSql(q);
        });
        assert.equal(r.error, undefined, String(r.error));
        rows.forEach(([name, , , value], i) => assert.deepEqual(r.rows[0][i], value, name));
        assert.deepEqual(r.returnValues, { out: new Date(Date.UTC(1753, 0, 1)) });
      } finally {
        await old.close();
      }
    });

    // Before TDS 7.3 a client cannot read date, time, datetime2 or datetimeoffset: they come
    // as nvarchar text, as SQL Server sends them to such clients.
    test('at TDS 7.2 the date and time types of 7.3 come back as text', async () => {
      const { Request, TYPES } = tedious();
      const old = await connect(client, { port: server.port, user: 'sa', password: server.saPassword, tdsVersion: '7_2' });
      try {
        const r = await new Promise((resolve) => {
          const result = { rows: [], types: [] };
          const q = new Request('sp_executesql', (err) => { result.error = err; resolve(result); });
          q.on('columnMetadata', (columns) => { result.types = columns.map((col) => col.type.name); });
          q.on('row', (columns) => result.rows.push(columns.map((col) => col.value)));
          q.addParameter('statement', TYPES.NVarChar, 'select @d as d, @t as t, @o as o');
          q.addParameter('params', TYPES.NVarChar, '@d date, @t time(2), @o datetimeoffset(1)');
          q.addParameter('d', TYPES.NVarChar, '2024-05-01');
          q.addParameter('t', TYPES.NVarChar, '10:20:30.456');
          q.addParameter('o', TYPES.NVarChar, '2024-05-01T10:20:30.25+02:00');
          old.connection.callProcedure(q);
        });
        assert.equal(r.error, undefined, String(r.error));
        assert.deepEqual(r.types, ['NVarChar', 'NVarChar', 'NVarChar']);
        assert.deepEqual(r.rows, [['2024-05-01', '10:20:30.46', '2024-05-01 10:20:30.3 +02:00']]);
      } finally {
        await old.close();
      }
    });

    test('a pair SQL Server never converts is error 206 and the connection goes on', async () => {
      const { TYPES } = tedious();
      const r = await run('set @n = @day', (q) => {
        q.addParameter('day', TYPES.Date, new Date(Date.UTC(2024, 4, 1)));
        q.addOutputParameter('n', TYPES.Int, null);
      });
      assert.equal(r.error?.number, 206, String(r.error));
      assert.equal(r.error.message, 'Operand type clash: date is incompatible with int');
      const after = await run('select @x as x', (q) => q.addParameter('x', TYPES.Float, 2.25));
      assert.deepEqual(after.rows, [[2.25]]);
    });
  });
}
