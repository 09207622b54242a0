import { useEffect, useState } from "react";
import { onWindowEvent } from "../../store/events";
import { ROOMS_CHANGED_EVENT, allRooms, applyEnvironment } from "../environments";
import "../spatial.css";

// The Home page's room tiles: one per custom room and built-in environment.
export function HomeRooms() {
  const [rooms, setRooms] = useState(allRooms);
  useEffect(() => onWindowEvent(ROOMS_CHANGED_EVENT, () => setRooms(allRooms())), []);
  return (
    <div className="home">
      <h1>Home</h1>
      <section aria-label="Rooms">
        <span className="eyebrow">Rooms</span>
        <div className="room-tiles">
          {rooms.map((room) => (
            <button key={room.id} type="button" className="room-tile" onClick={() => void applyEnvironment(room.id)}>
              {room.name}
            </button>
          ))}
        </div>
      </section>
    </div>
  );
}
