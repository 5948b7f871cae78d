-- The part of the hosted platform the rest of these migrations stands on, created only where
-- it is absent: the API's two request roles, the auth schema with its users table and
-- auth.uid(), which names the caller from the request's claims. On a hosted project all of it
-- exists already and this file changes nothing.

DO $$
BEGIN
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'anon') THEN
    CREATE ROLE anon NOLOGIN NOINHERIT;
  END IF;
  IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'authenticated') THEN
    CREATE ROLE authenticated NOLOGIN NOINHERIT;
  END IF;
EXCEPTION
  -- Roles belong to the whole cluster: another database's migration may have just made them.
  WHEN duplicate_object OR unique_violation THEN NULL;
END
$$;

-- The server runs each request as `authenticated`, so the role it logs in as must be able to
-- switch to it.
DO $$
BEGIN
  IF NOT pg_has_role(current_user, 'authenticated', 'MEMBER') THEN
    EXECUTE format('GRANT authenticated TO %I', current_user);
  END IF;
END
$$;

DO $$
BEGIN
  IF to_regnamespace('auth') IS NULL THEN
    CREATE SCHEMA auth;
    GRANT USAGE ON SCHEMA auth TO authenticated;
  END IF;
  IF to_regclass('auth.users') IS NULL THEN
    CREATE TABLE auth.users (
      id          uuid PRIMARY KEY,
      created_at  timestamptz NOT NULL DEFAULT now()
    );
    REVOKE ALL ON auth.users FROM PUBLIC;
  END IF;
  -- A pooled session keeps a transaction-local setting as '' once the transaction is over:
  -- '' and '{}' both mean nobody.
  IF to_regprocedure('auth.uid()') IS NULL THEN
    CREATE FUNCTION auth.uid() RETURNS uuid
      LANGUAGE sql STABLE
      AS $f$ SELECT nullif(nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub', '')::uuid $f$;
  END IF;
END
$$;
