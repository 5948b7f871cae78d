-- Progress kept with the account: seconds played (earn_coins credits one with each coin) and
-- the achievements paid, {id: when in ms}. Only the procedures write them.

ALTER TABLE radidezez.profiles
  ADD COLUMN playtime bigint NOT NULL DEFAULT 0,
  ADD COLUMN achievements jsonb NOT NULL DEFAULT '{}';
GRANT SELECT (playtime, achievements) ON radidezez.profiles TO authenticated;

-- p_coins: what the achievement pays, from the catalog the server was built with.
CREATE FUNCTION radidezez.earn_achievement(p_achievement text, p_coins integer) RETURNS json
  LANGUAGE plpgsql SECURITY DEFINER SET search_path = ''
  AS $$
DECLARE
  caller constant uuid := auth.uid();
  v_coins bigint;
  v_earned jsonb;
BEGIN
  SELECT coins, achievements INTO v_coins, v_earned FROM radidezez.profiles WHERE id = caller FOR UPDATE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'no profile for this account';
  END IF;
  IF v_earned ? p_achievement THEN
    RETURN json_build_object('coins', v_coins, 'earned', false);
  END IF;
  UPDATE radidezez.profiles
     SET coins = coins + p_coins,
         achievements = achievements || jsonb_build_object(p_achievement, kelto.now_ms())
   WHERE id = caller
   RETURNING coins INTO v_coins;
  RETURN json_build_object('coins', v_coins, 'earned', true);
END
$$;
REVOKE EXECUTE ON FUNCTION radidezez.earn_achievement(text, integer) FROM PUBLIC, anon;
GRANT EXECUTE ON FUNCTION radidezez.earn_achievement(text, integer) TO authenticated;
