import { createContext, useContext } from 'react';
import type { User } from './session';

export interface AccountContext {
  /** None while signed out and before the first answer. */
  user: User | null;
  /** True until the first sign-in state has been reported. */
  loading: boolean;
  signIn(): Promise<void>;
  signOut(): Promise<void>;
}

export const AuthContext = createContext<AccountContext | null>(null);

export function useAuth(): AccountContext {
  const context = useContext(AuthContext);
  if (context === null) throw new Error('useAuth must be used within an AuthProvider');
  return context;
}
