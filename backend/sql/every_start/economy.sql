-- Run at every start, after the migrations, in one transaction with every node's start
-- queued behind it: the catalog and the economy of the build that runs (its values come from
-- catalog/catalog.json), so a changed price or slot reaches a database made by an older build.
-- The three procedures the page calls each run as the owner (SECURITY DEFINER, with an empty
-- search_path so a caller's objects cannot stand in for ours), act only on the caller's rows,
-- and first lock the caller's profile row: concurrent calls of one player queue there, so two
-- purchases cannot both spend the same coins and two equips of one slot cannot both stay on.
-- Refusals carry the server's codes and messages.

INSERT INTO kelto.catalog (id, type, price) VALUES
  @CATALOG_ROWS@
  ON CONFLICT (id) DO UPDATE SET type = EXCLUDED.type, price = EXCLUDED.price;
DELETE FROM kelto.catalog WHERE id NOT IN (SELECT id FROM (VALUES
  @CATALOG_ROWS@) AS built (id, type, price));

-- A new account's coins and full earning allowance (the bonuses of a first visit fit).
ALTER TABLE radidezez.profiles ALTER COLUMN coins SET DEFAULT @START_COINS@;
ALTER TABLE radidezez.profiles ALTER COLUMN earn_allowance_milli SET DEFAULT @EARN_ALLOWANCE_CAP_MILLI@;

CREATE OR REPLACE FUNCTION radidezez.purchase_item(p_item text) RETURNS json
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = ''
  AS $$
DECLARE
  caller constant uuid := auth.uid();
  v_price integer;
  v_coins bigint;
  v_gems bigint;
BEGIN
  PERFORM kelto.check_item_argument(p_item);
  SELECT price INTO v_price FROM kelto.catalog WHERE id = p_item;
  IF NOT FOUND THEN
    RAISE EXCEPTION @REFUSAL_UNKNOWN_ITEM@;
  END IF;
  SELECT coins, gems INTO v_coins, v_gems FROM radidezez.profiles WHERE id = caller FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION @REFUSAL_NO_PROFILE@;
  END IF;
  IF EXISTS (SELECT FROM radidezez.inventory WHERE user_id = caller AND item_id = p_item) THEN
    RAISE EXCEPTION @REFUSAL_ITEM_ALREADY_OWNED@;
  END IF;
  IF v_coins < v_price THEN
    RAISE EXCEPTION @REFUSAL_NOT_ENOUGH_COINS@;
  END IF;
  UPDATE radidezez.profiles SET coins = coins - v_price WHERE id = caller RETURNING coins INTO v_coins;
  INSERT INTO radidezez.inventory (user_id, item_id) VALUES (caller, p_item);
  RETURN json_build_object('coins', v_coins, 'gems', v_gems);
END
$$;

CREATE OR REPLACE FUNCTION radidezez.equip_item(p_item text, p_equip boolean) RETURNS void
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = ''
  AS $$
DECLARE
  caller constant uuid := auth.uid();
  v_type text;
BEGIN
  PERFORM kelto.check_item_argument(p_item);
  IF p_equip IS NULL THEN
    RAISE EXCEPTION 'p_equip must be true or false' USING ERRCODE = '22023';
  END IF;
  PERFORM FROM radidezez.profiles WHERE id = caller FOR UPDATE;
  IF NOT EXISTS (SELECT FROM radidezez.inventory WHERE user_id = caller AND item_id = p_item) THEN
    RAISE EXCEPTION @REFUSAL_ITEM_NOT_OWNED@;
  END IF;
  SELECT type INTO v_type FROM kelto.catalog WHERE id = p_item;
  -- One worn item per slot: equipping takes the flag off the slot's other items.
  IF p_equip AND v_type IN (@COSMETIC_SLOTS@) THEN
    UPDATE radidezez.inventory i SET equipped = false
      FROM kelto.catalog c
      WHERE i.user_id = caller AND i.item_id <> p_item AND i.equipped
        AND c.id = i.item_id AND c.type = v_type;
  END IF;
  UPDATE radidezez.inventory SET equipped = p_equip WHERE user_id = caller AND item_id = p_item;
END
$$;

-- Coins earned by play time, limited by an allowance that grows one coin a second up to its cap:
-- a forged amount gets no more than the time that really passed. Each coin is a second played. The database's clock is
-- the one clock all nodes share.
CREATE OR REPLACE FUNCTION radidezez.earn_coins(p_amount numeric) RETURNS bigint
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = ''
  AS $$
DECLARE
  caller constant uuid := auth.uid();
  cap_milli constant bigint := @EARN_ALLOWANCE_CAP_MILLI@;
  now_ms constant bigint := (extract(epoch FROM clock_timestamp()) * 1000)::bigint;
  v_coins bigint;
  v_allowance bigint;
  v_updated bigint;
  v_credit bigint;
BEGIN
  IF p_amount IS NULL OR p_amount <= 0 OR p_amount <> trunc(p_amount) THEN
    RAISE EXCEPTION 'p_amount must be a positive whole number' USING ERRCODE = '22023';
  END IF;
  SELECT coins, earn_allowance_milli, earn_updated_ms INTO v_coins, v_allowance, v_updated
    FROM radidezez.profiles WHERE id = caller FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION @REFUSAL_NO_PROFILE@;
  END IF;
  -- A clock that went backwards adds nothing rather than taking the allowance away.
  v_allowance := least(cap_milli, v_allowance + least(greatest(0, now_ms - v_updated), cap_milli));
  v_credit := least(p_amount, v_allowance / 1000);
  v_allowance := v_allowance - v_credit * 1000;
  UPDATE radidezez.profiles
    SET coins = coins + v_credit, earn_allowance_milli = v_allowance, earn_updated_ms = greatest(now_ms, v_updated),
        playtime = playtime + v_credit
    WHERE id = caller
    RETURNING coins INTO v_coins;
  RETURN v_coins;
END
$$;

-- Only signed-in players may call them; functions are executable by everyone unless revoked.
REVOKE EXECUTE ON ALL FUNCTIONS IN SCHEMA radidezez, kelto FROM PUBLIC, anon;
GRANT EXECUTE ON FUNCTION radidezez.purchase_item(text), radidezez.equip_item(text, boolean),
  radidezez.earn_coins(numeric) TO authenticated;
