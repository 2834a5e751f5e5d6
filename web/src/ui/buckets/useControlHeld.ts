import { useEffect, useState } from 'react';

/** True while the Control key is held down; releasing it or the window losing focus clears it. */
export function useControlHeld(): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    const down = (event: KeyboardEvent) => {
      if (event.key === 'Control') setHeld(true);
    };
    const up = (event: KeyboardEvent) => {
      if (event.key === 'Control' || !event.ctrlKey) setHeld(false);
    };
    const release = () => setHeld(false);
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    window.addEventListener('blur', release);
    return () => {
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
      window.removeEventListener('blur', release);
    };
  }, []);
  return held;
}
