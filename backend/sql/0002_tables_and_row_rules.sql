-- The two tables the page reaches, `profiles` and `inventory`, in the page's schema
-- `radidezez`, and the rules that let a signed-in player read their own rows and change only
-- their name, colour and settings. Coins, gems and items change only through the procedures.
-- Server-only tables live in the schema `kelto`, which no API role can use.

CREATE SCHEMA radidezez;
CREATE SCHEMA IF NOT EXISTS kelto;

CREATE TABLE radidezez.profiles (
  id                    uuid PRIMARY KEY REFERENCES auth.users (id) ON DELETE CASCADE,
  username              text CONSTRAINT username_length CHECK (char_length(username) <= 64),
  name_color            text CONSTRAINT name_color_is_hex CHECK (name_color ~ '^#[0-9A-Fa-f]{6}$'),
  coins                 bigint NOT NULL DEFAULT 500 CHECK (coins >= 0),
  gems                  bigint NOT NULL DEFAULT 0 CHECK (gems >= 0),
  settings              jsonb NOT NULL DEFAULT '{}' CONSTRAINT settings_is_object CHECK (jsonb_typeof(settings) = 'object'),
  -- The earning allowance in thousandths of a coin and when it was last brought up to date;
  -- the procedures' business, not the page's.
  earn_allowance_milli  bigint NOT NULL DEFAULT 150000,
  earn_updated_ms       bigint NOT NULL DEFAULT 0
);

-- seq keeps each player's rows in the order they were bought: the page lets the last
-- equipped row of a slot win.
CREATE TABLE radidezez.inventory (
  user_id   uuid NOT NULL REFERENCES radidezez.profiles (id) ON DELETE CASCADE,
  item_id   text NOT NULL,
  equipped  boolean NOT NULL DEFAULT false,
  seq       bigint GENERATED ALWAYS AS IDENTITY,
  PRIMARY KEY (user_id, item_id)
);

-- Every new user gets a profile like a fresh page's, with a full earning allowance so the
-- bonuses of a first visit fit.
CREATE FUNCTION kelto.create_profile() RETURNS trigger
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = ''
  AS $$
BEGIN
  INSERT INTO radidezez.profiles (id, earn_updated_ms)
    VALUES (NEW.id, (extract(epoch FROM clock_timestamp()) * 1000)::bigint);
  RETURN NEW;
END
$$;
REVOKE EXECUTE ON FUNCTION kelto.create_profile() FROM PUBLIC;
CREATE TRIGGER kelto_create_profile AFTER INSERT ON auth.users
  FOR EACH ROW EXECUTE FUNCTION kelto.create_profile();

ALTER TABLE radidezez.profiles ENABLE ROW LEVEL SECURITY;
ALTER TABLE radidezez.inventory ENABLE ROW LEVEL SECURITY;
-- (SELECT auth.uid()) is evaluated once per statement, not once per row.
CREATE POLICY own_profile_read ON radidezez.profiles FOR SELECT TO authenticated
  USING (id = (SELECT auth.uid()));
CREATE POLICY own_profile_update ON radidezez.profiles FOR UPDATE TO authenticated
  USING (id = (SELECT auth.uid())) WITH CHECK (id = (SELECT auth.uid()));
CREATE POLICY own_inventory_read ON radidezez.inventory FOR SELECT TO authenticated
  USING (user_id = (SELECT auth.uid()));

-- Grants by column: a blanket grant would let a player write their own coins.
REVOKE ALL ON ALL TABLES IN SCHEMA radidezez FROM PUBLIC, anon, authenticated;
GRANT USAGE ON SCHEMA radidezez TO authenticated;
GRANT SELECT (id, username, name_color, coins, gems, settings) ON radidezez.profiles TO authenticated;
GRANT UPDATE (username, name_color, settings) ON radidezez.profiles TO authenticated;
GRANT SELECT (user_id, item_id, equipped, seq) ON radidezez.inventory TO authenticated;
