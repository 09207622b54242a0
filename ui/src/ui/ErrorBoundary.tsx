import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: Error | null;
}

// React catches render errors only in a class component.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error("[ErrorBoundary] render error:", error, info.componentStack);
  }

  render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="crash" role="alert">
        <h1>Something went wrong</h1>
        <p>Ondara hit an unexpected error. Your settings and personalization are safe. Reloading usually fixes it.</p>
        <pre>{error.message}</pre>
        <button type="button" onClick={() => window.location.reload()}>
          Reload Ondara
        </button>
      </div>
    );
  }
}
