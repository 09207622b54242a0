import { useEffect, useState } from "react";
import { toast } from "../../shell/toast";
import { onWindowEvent } from "../../store/events";
import { ROOMS_CHANGED_EVENT, ROOM_APPLIED_EVENT, allRooms, applyEnvironment, getActiveEnvId } from "../environments";
import "../spatial.css";

// The Home page's room tiles: one per custom room and built-in environment.
// The tile of the room that plays is pressed; a tap says what it did.
export function HomeRooms() {
  const [rooms, setRooms] = useState(allRooms);
  const [activeId, setActiveId] = useState(getActiveEnvId);
  useEffect(() => onWindowEvent(ROOMS_CHANGED_EVENT, () => setRooms(allRooms())), []);
  useEffect(() => onWindowEvent(ROOM_APPLIED_EVENT, () => setActiveId(getActiveEnvId())), []);
  const apply = async (room: { id: string; name: string }) => {
    if (!(await applyEnvironment(room.id))) return;
    setActiveId(room.id);
    toast.info(`Applied “${room.name}”`, { message: "What you hear now plays in this room." });
  };
  return (
    <div className="home">
      <h1>Home</h1>
      <section aria-label="Rooms">
        <span className="eyebrow">Rooms</span>
        <div className="room-tiles">
          {rooms.map((room) => (
            <button
              key={room.id}
              type="button"
              className="room-tile"
              aria-pressed={room.id === activeId}
              onClick={() => void apply(room)}
            >
              {room.name}
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}
