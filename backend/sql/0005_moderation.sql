-- What players report and whom the operator bans: kelto-backend's own, read by every node
-- (bans) and by the operator's `kelto-backend moderate`, never by the project's API.

CREATE TABLE kelto.reports (
  id        bigserial PRIMARY KEY,
  reporter  text NOT NULL,
  reported  text NOT NULL,
  reason    text NOT NULL,
  text      text NOT NULL,
  room      text NOT NULL,
  lines     jsonb NOT NULL,
  at        bigint NOT NULL
);

CREATE TABLE kelto.bans (
  id         bigserial PRIMARY KEY,
  kind       text NOT NULL CHECK (kind IN ('account', 'address')),
  target     text NOT NULL,
  reason     text NOT NULL,
  at         bigint NOT NULL,
  until      bigint,
  lifted_at  bigint
);
