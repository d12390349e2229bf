// Logging in: with and without a password, refusals (unknown login and wrong password look
// the same: 18456, severity 14, state 1), and every TDS version the client speaks.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { DevServer } from './lib/devserver.mjs';
import { connect, selectedClients, tdsVersions, tediousAvailable, tediousMissing } from './lib/clients.mjs';
import { assertMessages, names } from './lib/expect.mjs';

for (const client of selectedClients()) {
  describe(`${client}: login`, { skip: await tediousMissing(client) }, () => {
    let server;
    before(async () => { server = await DevServer.start(); });
    after(async () => { await server?.dispose(); });

    const accepted = [
      { name: 'login without a password', user: 'demo', password: () => '' },
      { name: 'login with its password', user: 'sa', password: () => server.saPassword },
      { name: 'login name in other case', user: 'SA', password: () => server.saPassword },
    ];
    for (const row of accepted) {
      test(row.name, async () => {
        const c = await connect(client, { port: server.port, user: row.user, password: row.password() });
        assert.equal(c.ok, true, JSON.stringify(c.messages));
        const r = await c.run('select db_name()');
        assert.deepEqual(names(r), ['master']);
        await c.close();
      });
    }

    const refused = [
      { name: 'wrong password', user: 'sa', password: () => 'not-' + server.saPassword },
      { name: 'empty password for a login that has one', user: 'sa', password: () => '' },
      { name: 'password for a login without one', user: 'demo', password: () => 'x' },
      { name: 'unknown login', user: 'nobody', password: () => 'x' },
    ];
    for (const row of refused) {
      test(`refused: ${row.name}`, async () => {
        const c = await connect(client, { port: server.port, user: row.user, password: row.password() });
        assert.equal(c.ok, false);
        const failure = { number: 18456, severity: 14, state: 1, text: `Login failed for user '${row.user}'.` };
        if (client === 'tsql') {
          // tsql adds its own "connection failed" line after the server's message.
          assertMessages(client, c.messages.filter((m) => !m.client), [failure]);
        } else if (client === 'odbc') {
          // Before LOGINACK FreeTDS does not know it talks to SQL Server: 42000, then 08001.
          assert.equal(c.messages.length, 2, JSON.stringify(c.messages));
          assert.equal(c.messages[0].number, 18456);
          assert.equal(c.messages[0].sqlstate, '42000');
          assert.equal(c.messages[0].shown, `[FreeTDS][SQL Server]${failure.text}`);
          assert.equal(c.messages[1].sqlstate, '08001');
        } else {
          assertMessages(client, c.messages, [failure]);
          assert.equal(c.error.code, 'ELOGIN');
          assert.equal(c.error.message, failure.text);
        }
      });
    }

    for (const version of tdsVersions[client]) {
      test(`TDS ${version}: logs in, runs batches, lists`, async () => {
        const c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword, tdsVersion: version });
        assert.equal(c.ok, true, JSON.stringify(c.messages));
        const v = await c.run('select @@version');
        assert.match(names(v)[0], /\S/);
        const list = await c.run('select name,FileName from sysdatabases order by name');
        assert.deepEqual(names(list), ['master', 'model', 'msdb', 'tempdb']);
        await c.close();
      });
    }
  });
}
