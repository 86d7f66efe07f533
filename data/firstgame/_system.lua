-- The first game: the smallest game the engine runs, for authors to start
-- from. Pip, a box robot, stands in a room, says one line and walks where
-- the player clicks. The engine runs this boot script at start-up and then
-- calls BOOT. With the boot parameter "once" (the end-to-end test:
-- VoskQuorvale -b once) the game ends by itself when the line is over.
--
-- Written in the game scripts' 3.1 language (no for, no break; inner
-- functions see outer locals only as %upvalues).

function log(text)
  PrintMessage("[First] - " .. text .. "\n")
end

-- A task (start_task runs it beside the game, a step each frame): Pip says
-- the line, the task waits with break_here until it is over.
function greet(once)
  SayLine(pip, "/HELLO/")
  log("Pip says /HELLO/")
  while IsMessageGoing(pip) do break_here() end
  log("the line is over")
  if once then exit(0) end
end

function BOOT(resume, bootParameter)
  log("BOOT")
  MakeCurrentSet("room.set")
  MakeCurrentSetup(0)
  pip = LoadActor("pip", 1, 0)
  PutActorInSet(pip, "room.set")
  SetActorCostume(pip, "pip.cos")
  -- The walk frame that keeps Pip on the room's walk sector: without it
  -- WalkActorTo leaves him standing.
  SetActorFollowBoxes(pip, 1)
  PutActorAt(pip, 0, 0, 0)
  SetActorTalkColor(pip, MakeColor(250, 230, 120))
  -- The engine starts in speech mode 2 (voice only), which hides the text
  -- of a line; Pip's line has no voice file, so its text is shown (3: text
  -- and voice).
  SetSpeechMode(3)
  SetCursor(0)
  ShowCursor(1)
  start_task(greet, bootParameter == "once")
  log("the room is ready")
end

-- Keys and buttons reach system.buttonHandler only once enabled: a left
-- click walks Pip to the floor point under the mouse, Escape cuts his line
-- short.
EnableControl(system.controls.KEY_MOUSE_B1)
EnableControl(system.controls.KEY_ESCAPE)

function system.buttonHandler(control, down, presses, doublePress)
  if not down then return end
  if control == system.controls.KEY_MOUSE_B1 then
    local point = GetFloorWalkPos()
    if point then WalkActorTo(pip, point.x, point.y, point.z) end
  elseif control == system.controls.KEY_ESCAPE then
    ShutUpActor(pip)
  end
end
